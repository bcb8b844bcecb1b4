#include "s3ops/copy_folder.h"

#include <chrono>
#include <thread>

#include "base/log.h"
#include "base/quote.h"

namespace s3ops {
namespace {

// Paces the writes of one run; follows every successful write, never a failure.
constexpr std::chrono::milliseconds kPauseAfterWrite{20};

std::string_view RelativeName(std::string_view key, std::string_view source_prefix) {
  if (key.starts_with(source_prefix)) key.remove_prefix(source_prefix.size());
  return key;
}

}  // namespace

base::Result<CopyStats> CopyFolder(const Client& client, std::string_view source_prefix,
                                   std::string_view dest_prefix, const ContentProcessor& process) {
  base::Result<std::vector<Object>> listed = client.ListObjects(source_prefix);
  if (!listed) return std::unexpected(listed.error());
  if (listed->empty()) {
    return base::Fail(fmt::format("source folder {} is empty or does not exist",
                                  base::Quote(source_prefix)));
  }

  const size_t n = listed->size();
  CopyStats stats;
  for (size_t i = 1; i <= n; ++i) {
    const std::string& key = (*listed)[i - 1].Key;
    const std::string_view rel = RelativeName(key, source_prefix);
    const std::string dest_key = fmt::format("{}{}", dest_prefix, rel);
    base::LogDebug("[{}/{}] Processing: {}", i, n, rel);

    if (!IsTextFile(key)) {
      if (base::Status copied = client.CopyObject(key, dest_key); !copied) {
        base::LogError("[{}/{}] Failed to copy {}: {}", i, n, rel, copied.error().message());
        ++stats.Errors;
        continue;
      }
      base::LogInfo("[{}/{}] Copied (binary): {}", i, n, rel);
      ++stats.Copied;
      std::this_thread::sleep_for(kPauseAfterWrite);
      continue;
    }

    base::Result<Downloaded> source = client.Download(key);
    if (!source) {
      base::LogError("[{}/{}] Failed to download {}: {}", i, n, rel, source.error().message());
      ++stats.Errors;
      continue;
    }
    base::Result<Processed> processed = process(key, source->Body);
    if (!processed) {
      base::LogError("[{}/{}] Failed to process {}: {}", i, n, rel, processed.error().message());
      ++stats.Errors;
      continue;
    }
    // The source's bytes are no longer needed; hold one object's content at a time.
    std::string().swap(source->Body);
    if (base::Status uploaded = client.Upload(dest_key, processed->Content, source->ContentType);
        !uploaded) {
      base::LogError("[{}/{}] Failed to upload {}: {}", i, n, rel, uploaded.error().message());
      ++stats.Errors;
      continue;
    }
    if (processed->Replacements <= 0) {
      base::LogInfo("[{}/{}] Copied (no URLs to replace): {}", i, n, rel);
    } else {
      base::LogInfo("[{}/{}] Copied with {} replacement(s): {}", i, n, processed->Replacements, rel);
      ++stats.Replaced;
    }
    ++stats.Copied;
    std::this_thread::sleep_for(kPauseAfterWrite);
  }
  return stats;
}

}  // namespace s3ops
