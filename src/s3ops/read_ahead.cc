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

// A read of what S3 keeps beside an object (its ACL, its tags), made beside
// the object's body or headers on a kept thread (base/kept_thread.h) so that
// it adds no time to the read; where no thread can be had, it is made here,
// before the object. What the read throws is thrown again in the object's
// own thread.
template <typename T>
class ReadBeside {
 public:
  explicit ReadBeside(std::function<base::Result<T>()> read) : read_(std::move(read)) {
    thread_.Start([this] {
      try {
        answer_ = read_();
      } catch (...) {
        thrown_ = std::current_exception();
      }
    });
  }
  ReadBeside(const ReadBeside&) = delete;
  ReadBeside& operator=(const ReadBeside&) = delete;

  // Waits for the read and hands its answer over (once).
  base::Result<T> Take() {
    thread_.Wait();
    if (thrown_) std::rethrow_exception(thrown_);
    return std::move(*answer_);
  }

 private:
  std::function<base::Result<T>()> read_;
  // Written by the read's thread, read here after thread_.Wait().
  std::optional<base::Result<T>> answer_;
  std::exception_ptr thrown_;
  // Last, so that it ends first: its end waits for a read still going.
  base::KeptThread thread_;
};

// The object's ACL, read beside it where the client carries ACLs; nothing
// otherwise.
std::optional<ReadBeside<std::vector<Grant>>> ReadGrantsBeside(const Client& client,
                                                               std::string_view key) {
  if (!client.CarriesAcls()) return std::nullopt;
  return std::make_optional<ReadBeside<std::vector<Grant>>>(
      [&client, key = std::string(key)] { return client.Grants(key); });
}

// Adds the grants read beside the object to `source`.
base::Status AddGrants(std::optional<ReadBeside<std::vector<Grant>>>& grants,
                       SourceObject& source) {
  if (!grants) return {};
  base::Result<std::vector<Grant>> read = grants->Take();
  if (!read) return std::unexpected(std::move(read.error()));
  source.Object.Info.Headers.Grants = std::move(*read);
  return {};
}

}  // namespace

base::Result<SourceObject> ReadSource(const Client& client, std::string_view key, int64_t max_size,
                                      base::MemoryHold hold, bool may_grow) try {
  std::optional<ReadBeside<std::vector<Grant>>> grants = ReadGrantsBeside(client, key);
  ReadBeside<std::vector<Tag>> tags([&client, key = std::string(key)] { return client.Tags(key); });
  std::function<bool(int64_t)> hold_body;
  if (hold.counted()) {
    hold_body = [&hold, may_grow](int64_t room) {
      return may_grow ? hold.Cover(room) : room <= hold.bytes();
    };
  }
  base::Result<Downloaded> object = client.Download(key, max_size, hold_body);
  if (!object) return std::unexpected(std::move(object.error()));
  SourceObject source{std::move(*object), {}, std::move(hold)};
  base::Result<std::vector<Tag>> tagged = tags.Take();
  if (!tagged) return std::unexpected(std::move(tagged.error()));
  source.Tags = std::move(*tagged);
  if (base::Status granted = AddGrants(grants, source); !granted) {
    return std::unexpected(std::move(granted.error()));
  }
  return source;
} catch (const std::bad_alloc&) {
  // On the reader's own thread an escaping exception would end the process.
  return base::Fail("out of memory reading the object");
}

base::Result<SourceObject> LookUpSource(const Client& client, std::string_view key) try {
  std::optional<ReadBeside<std::vector<Grant>>> grants = ReadGrantsBeside(client, key);
  base::Result<ObjectInfo> info = client.Head(key);
  if (!info) return std::unexpected(std::move(info.error()));
  SourceObject source{Downloaded{{}, std::move(*info)}, {}};
  if (base::Status granted = AddGrants(grants, source); !granted) {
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
