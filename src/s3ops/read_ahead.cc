#include "s3ops/read_ahead.h"

#include <functional>
#include <new>
#include <utility>

#include "aws/http.h"

namespace s3ops {

base::Result<SourceObject> ReadSource(const Client& client, std::string_view key, int64_t max_size,
                                      base::MemoryHold hold, bool may_grow) try {
  std::function<bool(int64_t)> hold_body;
  if (hold.counted()) {
    hold_body = [&hold, may_grow](int64_t room) {
      return may_grow ? hold.Cover(room) : room <= hold.bytes();
    };
  }
  base::Result<Downloaded> object = client.Download(key, max_size, hold_body);
  if (!object) return std::unexpected(std::move(object.error()));
  SourceObject source{std::move(*object), {}, std::move(hold)};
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

bool OverBudget(const base::Error& error) {
  return error.message().find(aws::kNoMemoryBudget) != std::string::npos;
}

ReadAhead::~ReadAhead() {
  if (!thread_.joinable()) return;
  if (pending_) done_.acquire();
  stop_ = true;
  job_.release();
  thread_.join();
}

bool ReadAhead::Start(std::string key, int64_t bytes) {
  if (budget_ != nullptr) {
    std::optional<base::MemoryHold> hold = budget_->TryAcquire(bytes);
    if (!hold) return false;
    hold_ = std::move(*hold);
  }
  key_ = key;
  pending_ = std::move(key);
  if (!thread_.joinable()) thread_ = std::thread([this] { Loop(); });
  job_.release();
  return true;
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
    result_ = ReadSource(client_, key_, max_size_, std::move(hold_), false);
    done_.release();
  }
}

}  // namespace s3ops
