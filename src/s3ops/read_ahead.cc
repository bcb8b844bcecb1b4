#include "s3ops/read_ahead.h"

#include <new>
#include <utility>

namespace s3ops {
namespace {

// Adds the grants of the object's ACL where the client carries them.
base::Status AddGrants(const Client& client, std::string_view key, SourceObject& source) {
  if (!client.CarriesAcls()) return {};
  base::Result<std::vector<Grant>> grants = client.Grants(key);
  if (!grants) return std::unexpected(std::move(grants.error()));
  source.Object.Info.Headers.Grants = std::move(*grants);
  return {};
}

}  // namespace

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
  if (base::Status granted = AddGrants(client, key, source); !granted) {
    return std::unexpected(std::move(granted.error()));
  }
  return source;
} catch (const std::bad_alloc&) {
  // On the reader's own thread an escaping exception would end the process.
  return base::Fail("out of memory reading the object");
}

base::Result<SourceObject> LookUpSource(const Client& client, std::string_view key) try {
  base::Result<ObjectInfo> info = client.Head(key);
  if (!info) return std::unexpected(std::move(info.error()));
  SourceObject source{Downloaded{{}, std::move(*info)}, {}};
  if (base::Status granted = AddGrants(client, key, source); !granted) {
    return std::unexpected(std::move(granted.error()));
  }
  return source;
} catch (const std::bad_alloc&) {
  return base::Fail("out of memory looking up the object");
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  if (pending_) done_.acquire();
  stop_ = true;
  job_.release();
  thread_.join();
}

void ReadAhead::Start(std::string key, bool with_body) {
  key_ = key;
  with_body_ = with_body;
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
    result_ = with_body_ ? ReadSource(client_, key_, max_size_) : LookUpSource(client_, key_);
    done_.release();
  }
}

}  // namespace s3ops
