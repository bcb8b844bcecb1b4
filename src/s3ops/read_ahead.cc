#include "s3ops/read_ahead.h"

#include <exception>
#include <functional>
#include <new>
#include <optional>
#include <utility>

#include "aws/http.h"
#include "base/kept_thread.h"

namespace s3ops {
namespace {

// An object's ACL read beside its body or headers, on a kept thread
// (base/kept_thread.h), so that it adds no time to the read; nothing where the
// client carries no ACLs. Where no thread can be had, the ACL is read here,
// before the object.
class GrantsRead {
 public:
  GrantsRead(const Client& client, std::string_view key) : client_(client) {
    if (!client.CarriesAcls()) return;
    key_ = key;
    started_ = true;
    thread_.Start([this] {
      // What the read throws is thrown again in the object's own thread.
      try {
        grants_ = client_.Grants(key_);
      } catch (...) {
        thrown_ = std::current_exception();
      }
    });
  }
  GrantsRead(const GrantsRead&) = delete;
  GrantsRead& operator=(const GrantsRead&) = delete;

  // Waits for the read and adds its grants to `source`.
  base::Status AddTo(SourceObject& source) {
    if (!started_) return {};
    thread_.Wait();
    if (thrown_) std::rethrow_exception(thrown_);
    if (!*grants_) return std::unexpected(std::move(grants_->error()));
    source.Object.Info.Headers.Grants = std::move(**grants_);
    return {};
  }

 private:
  const Client& client_;
  std::string key_;
  bool started_ = false;
  // Written by the read's thread, read here after thread_.Wait().
  std::optional<base::Result<std::vector<Grant>>> grants_;
  std::exception_ptr thrown_;
  // Last, so that it ends first: its end waits for a read still going.
  base::KeptThread thread_;
};

// An object's tags read beside its body, on a kept thread of its own, as
// GrantsRead reads its ACL.
class TagsRead {
 public:
  TagsRead(const Client& client, std::string_view key) : client_(client), key_(key) {
    thread_.Start([this] {
      try {
        tags_ = client_.Tags(key_);
      } catch (...) {
        thrown_ = std::current_exception();
      }
    });
  }
  TagsRead(const TagsRead&) = delete;
  TagsRead& operator=(const TagsRead&) = delete;

  // Waits for the read and adds its tags to `source`.
  base::Status AddTo(SourceObject& source) {
    thread_.Wait();
    if (thrown_) std::rethrow_exception(thrown_);
    if (!*tags_) return std::unexpected(std::move(tags_->error()));
    source.Tags = std::move(**tags_);
    return {};
  }

 private:
  const Client& client_;
  std::string key_;
  // Written by the read's thread, read here after thread_.Wait().
  std::optional<base::Result<std::vector<Tag>>> tags_;
  std::exception_ptr thrown_;
  // Last, so that it ends first: its end waits for a read still going.
  base::KeptThread thread_;
};

}  // namespace

base::Result<SourceObject> ReadSource(const Client& client, std::string_view key, int64_t max_size,
                                      base::MemoryHold hold, bool may_grow) try {
  GrantsRead grants(client, key);
  TagsRead tags(client, key);
  std::function<bool(int64_t)> hold_body;
  if (hold.counted()) {
    hold_body = [&hold, may_grow](int64_t room) {
      return may_grow ? hold.Cover(room) : room <= hold.bytes();
    };
  }
  base::Result<Downloaded> object = client.Download(key, max_size, hold_body);
  if (!object) return std::unexpected(std::move(object.error()));
  SourceObject source{std::move(*object), {}, std::move(hold)};
  if (base::Status tagged = tags.AddTo(source); !tagged) {
    return std::unexpected(std::move(tagged.error()));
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
  thread_.Start([this] {
    result_ = with_body_ ? ReadSource(client_, key_, max_size_, std::move(hold_), false)
                         : LookUpSource(client_, key_);
  });
}

base::Result<SourceObject> ReadAhead::Take() {
  thread_.Wait();
  pending_.reset();
  base::Result<SourceObject> result = std::move(*result_);
  result_.reset();
  return result;
}

}  // namespace s3ops
