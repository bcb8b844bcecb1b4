#include "s3ops/copy_folder.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/quote.h"
#include "encoding/content_encoding.h"

namespace s3ops {
namespace {

// Paces the writes of one run; follows every successful write, never a failure.
constexpr std::chrono::milliseconds kPauseAfterWrite{20};

std::string_view RelativeName(std::string_view key, std::string_view source_prefix) {
  if (key.starts_with(source_prefix)) key.remove_prefix(source_prefix.size());
  return key;
}

// One object of a run: where it stands, and its names.
struct Item {
  size_t i;
  size_t n;
  const Object& object;
  std::string_view rel;
  const std::string& dest_key;
};

// Copies objects of one run and logs what became of each; each method
// returns whether the object was written.
class Run {
 public:
  Run(const Client& client, const ContentProcessor& process, const CopyLimits& limits)
      : client_(client), process_(process), limits_(limits) {}

  bool CopyServerSide(const Item& item) const {
    base::Result<ObjectInfo> info = client_.Head(item.object.Key);
    if (!info) return Failed(item, "copy", info.error());
    return CopyWith(item, *info);
  }

  // Sets `replacements` to what the processor replaced in a written object.
  bool Rewrite(const Item& item, int64_t& replacements) const {
    if (item.object.Size > limits_.max_rewrite_size) {
      return Failed(item, "process",
                    base::Error(fmt::format("rewriting {}: the object has {} bytes, more than one "
                                            "upload takes ({} bytes)",
                                            base::Quote(item.object.Key), item.object.Size,
                                            limits_.max_rewrite_size)));
    }
    base::Result<Downloaded> source = client_.Download(item.object.Key, limits_.max_rewrite_size);
    if (!source) return Failed(item, "download", source.error());
    std::vector<Tag> tags;
    if (source->Info.TagCount > 0) {
      auto read = client_.Tags(item.object.Key);
      if (!read) return Failed(item, "download", read.error());
      tags = std::move(*read);
    }

    // The text to rewrite: the body itself, or what its encoding holds.
    const ObjectHeaders& headers = source->Info.Headers;
    encoding::Coding coding = encoding::Coding::kIdentity;
    std::string decoded;
    if (!headers.ContentEncoding.empty()) {
      auto undone = encoding::Decode(headers.ContentEncoding, source->Body,
                                     static_cast<size_t>(limits_.max_decoded_size));
      if (!undone && undone.error().kind == encoding::DecodeError::Kind::kTooLarge) {
        return Failed(item, "process",
                      base::Error("decoding its content: " + undone.error().message));
      }
      if (!undone) {
        base::LogWarning("[{}/{}] not rewriting links in {}, copying it unchanged: {}", item.i,
                         item.n, item.rel, undone.error().message);
        std::string().swap(source->Body);
        return CopyWith(item, source->Info);
      }
      coding = undone->coding;
      decoded = std::move(undone->body);
    }
    const bool encoded = coding != encoding::Coding::kIdentity;

    base::Result<Processed> processed =
        process_(item.object.Key, encoded ? std::string_view(decoded) : source->Body);
    if (!processed) return Failed(item, "process", processed.error());
    std::string().swap(decoded);

    // What goes up: the stored bytes when nothing was replaced (not encoded
    // again), else the new content in the source's encoding. One object's
    // content is held at a time.
    std::string body;
    if (processed->Replacements <= 0) {
      body = std::move(source->Body);
    } else {
      std::string().swap(source->Body);
      if (encoded) {
        auto again = encoding::Encode(coding, processed->Content);
        if (!again) {
          return Failed(item, "process",
                        base::Error::Wrap(fmt::format("encoding it as {} again",
                                                      encoding::CodingName(coding)),
                                          again.error()));
        }
        body = std::move(*again);
      } else {
        body = std::move(processed->Content);
      }
    }
    std::string().swap(processed->Content);

    if (base::Status uploaded = client_.Upload(item.dest_key, body, headers, tags); !uploaded) {
      return Failed(item, "upload", uploaded.error());
    }
    replacements = processed->Replacements;
    if (replacements <= 0) {
      base::LogInfo("[{}/{}] Copied (no URLs to replace): {}", item.i, item.n, item.rel);
    } else {
      base::LogInfo("[{}/{}] Copied with {} replacement(s): {}", item.i, item.n, replacements,
                    item.rel);
    }
    return true;
  }

 private:
  bool CopyWith(const Item& item, const ObjectInfo& info) const {
    base::Status copied;
    if (info.Size > limits_.multipart_threshold) {
      // One CopyObject cannot do it; a multipart upload is told the tags too.
      auto tags = client_.Tags(item.object.Key);
      if (!tags) return Failed(item, "copy", tags.error());
      copied = client_.CopyObjectInParts(item.object.Key, item.dest_key, info.Size,
                                         limits_.part_size, info.Headers, *tags);
    } else {
      copied = client_.CopyObject(item.object.Key, item.dest_key, info.Headers);
    }
    if (!copied) return Failed(item, "copy", copied.error());
    base::LogInfo("[{}/{}] Copied (binary): {}", item.i, item.n, item.rel);
    return true;
  }

  bool Failed(const Item& item, std::string_view step, const base::Error& error) const {
    base::LogError("[{}/{}] Failed to {} {}: {}", item.i, item.n, step, item.rel, error.message());
    return false;
  }

  const Client& client_;
  const ContentProcessor& process_;
  const CopyLimits& limits_;
};

}  // namespace

base::Result<CopyStats> CopyFolder(const Client& client, std::string_view source_prefix,
                                   std::string_view dest_prefix, const ContentProcessor& process,
                                   const StopRequested& stop, const ObjectFinished& finished,
                                   const CopyLimits& limits) {
  base::Result<std::vector<Object>> listed = client.ListObjects(source_prefix);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) {
    return base::Fail(fmt::format("source folder {} is empty or does not exist",
                                  base::Quote(source_prefix)));
  }

  const size_t n = listed->size();
  const Run run(client, process, limits);
  CopyStats stats;
  for (size_t i = 1; i <= n; ++i) {
    if (stop && stop()) return base::Fail(std::string(kInterrupted));
    const Object& object = (*listed)[i - 1];
    const std::string_view rel = RelativeName(object.Key, source_prefix);
    const std::string dest_key = fmt::format("{}{}", dest_prefix, rel);
    base::LogDebug("[{}/{}] Processing: {}", i, n, rel);
    const Item item{i, n, object, rel, dest_key};
    int64_t replacements = 0;
    const bool written =
        IsTextFile(object.Key) ? run.Rewrite(item, replacements) : run.CopyServerSide(item);
    if (finished) finished(written, n);
    if (!written) {
      ++stats.Errors;
      continue;
    }
    ++stats.Copied;
    if (replacements > 0) ++stats.Replaced;
    std::this_thread::sleep_for(kPauseAfterWrite);
  }
  return stats;
}

}  // namespace s3ops
