#include "s3ops/read_ahead.h"

#include <new>
#include <utility>

namespace s3ops {

base::Result<SourceObject> ReadSource(const Client& client, std::string_view key,
                                      int64_t max_size) try {
  base::Result<Downloaded> object = client.Download(key, max_size);
  if (!object) return std::unexpected(std::move(object.error()));
  SourceObject source{std::move(*object), {}};
  if (source.Object.Info.TagCount > 0) {
    base::Result<std::vector<Tag>> tags = client.Tags(key);
    if (!tags) return std::unexpected(std::move(tags.error()));
    source.Tags = std::move(*tags);
  }
  return source;
} catch (const std::bad_alloc&) {
  // On the reader's own thread an escaping exception would end the process.
  return base::Fail("out of memory reading the object");
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  if (pending_) done_.acquire();
  stop_ = true;
  job_.release();
  thread_.join();
}

void ReadAhead::Start(std::string key) {
  key_ = key;
  pending_ = std::move(key);
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  job_.release();
}

base::Result<SourceObject> ReadAhead::Take() {
  done_.acquire();
  pending_.reset();
  base::Result<SourceObject> result = std::move(*result_);
  result_.reset();
  return result;
}

void ReadAhead::Loop() {
  for (;;) {
    job_.acquire();
    if (stop_) return;
    result_ = ReadSource(client_, key_, max_size_);
    done_.release();
  }
}

}  // namespace s3ops
