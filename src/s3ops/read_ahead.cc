#include "s3ops/read_ahead.h"

#include <functional>
#include <future>
#include <new>
#include <system_error>
#include <utility>

#include "aws/http.h"

namespace s3ops {
namespace {

// An object's ACL read beside its body or headers, on a thread of its own,
// so that it adds no time to the read; nothing where the client carries no
// ACLs.
class GrantsRead {
 public:
  GrantsRead(const Client& client, std::string_view key) {
    if (!client.CarriesAcls()) return;
    try {
      future_ = std::async(std::launch::async,
                           [&client, key = std::string(key)] { return client.Grants(key); });
    } catch (const std::system_error&) {
      // No thread to be had: read it here.
      std::promise<base::Result<std::vector<Grant>>> now;
      now.set_value(client.Grants(key));
      future_ = now.get_future();
    }
  }

  // Waits for the read and adds its grants to `source`.
  base::Status AddTo(SourceObject& source) {
    if (!future_.valid()) return {};
    base::Result<std::vector<Grant>> grants = future_.get();
    if (!grants) return std::unexpected(std::move(grants.error()));
    source.Object.Info.Headers.Grants = std::move(*grants);
    return {};
  }

 private:
  // Its destructor waits for a read still going.
  std::future<base::Result<std::vector<Grant>>> future_;
};

}  // namespace

base::Result<SourceObject> ReadSource(const Client& client, std::string_view key, int64_t max_size,
                                      base::MemoryHold hold, bool may_grow) try {
  GrantsRead grants(client, key);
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
  if (base::Status granted = grants.AddTo(source); !granted) {
    return std::unexpected(std::move(granted.error()));
  }
  return source;
} catch (const std::bad_alloc&) {
  // On the reader's own thread an escaping exception would end the process.
  return base::Fail("out of memory reading the object");
}

base::Result<SourceObject> LookUpSource(const Client& client, std::string_view key) try {
  GrantsRead grants(client, key);
  base::Result<ObjectInfo> info = client.Head(key);
  if (!info) return std::unexpected(std::move(info.error()));
  SourceObject source{Downloaded{{}, std::move(*info)}, {}};
  if (base::Status granted = grants.AddTo(source); !granted) {
    return std::unexpected(std::move(granted.error()));
  }
  return source;
} catch (const std::bad_alloc&) {
  return base::Fail("out of memory looking up the object");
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
  with_body_ = true;
  Begin(std::move(key));
  return true;
}

void ReadAhead::StartLookUp(std::string key) {
  with_body_ = false;
  Begin(std::move(key));
}

void ReadAhead::Begin(std::string key) {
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
    result_ = with_body_ ? ReadSource(client_, key_, max_size_, std::move(hold_), false)
                         : LookUpSource(client_, key_);
    done_.release();
  }
}

}  // namespace s3ops
