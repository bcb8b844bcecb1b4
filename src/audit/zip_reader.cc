/*
 * Wraps the caller's bytes in a libzip buffer source without copying, opens it read-only and walks
 * the entries in index order. Entries that replacer::IsContainerTextEntry rejects are never
 * opened, so images and nested archives are never decompressed. One running byte total across all
 * text entries is checked against each entry's declared size and against the bytes actually read.
 * Every failure returns before the callback sees the entry in hand.
 */
#include "audit/zip_reader.h"

#include <memory>

#include <fmt/format.h>
#include <zip.h>

#include "replacer/container.h"
#include "replacer/kinds.h"

namespace audit {
namespace {

// Read size for zip_fread; one buffer of this size is reused for every entry.
constexpr size_t kPiece = 64 * 1024;

struct ArchiveCloser {
  // zip_discard closes without writing anything back, which suits an archive opened with
  // ZIP_RDONLY.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct FileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

std::optional<std::string> ContainerKind(std::string_view key) {
  const std::optional<std::string_view> kind = replacer::OptionalKindOf(key);
  if (!kind || !replacer::IsContainerKind(*kind)) return std::nullopt;
  return std::string(*kind);
}

base::Status ForEachZipTextEntry(
    std::string_view archive, const ZipLimits& limits,
    const std::function<bool(std::string_view name, std::string_view content)>& entry) {
  zip_error_t error;
  zip_error_init(&error);
  // freep 0: the source borrows `archive`, which must outlive the zip_t below.
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  if (source == nullptr) {
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::Fail("reading the archive: " + message);
  }
  std::unique_ptr<zip_t, ArchiveCloser> zip(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!zip) {
    // When opening fails, libzip leaves the source with the caller, so it is freed here; on
    // success the zip_t owns it.
    zip_source_free(source);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return base::Fail("reading the archive: " + message);
  }
  zip_error_fini(&error);

  const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
  if (count < 0) return base::Fail("reading the archive: no entry list");
  if (static_cast<uint64_t>(count) > limits.max_entries) {
    return base::Fail(fmt::format("the archive has {} entries, more than the {} read", count,
                                  limits.max_entries));
  }
  size_t total = 0;
  std::string content;
  std::string piece(kPiece, '\0');
  for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
    const char* raw_name = zip_get_name(zip.get(), i, ZIP_FL_ENC_GUESS);
    if (raw_name == nullptr) continue;
    const std::string_view name = raw_name;
    // The entries the copy rewrites, no more and no fewer.
    if (!replacer::IsContainerTextEntry(name)) continue;
    zip_stat_t stat;
    if (zip_stat_index(zip.get(), i, 0, &stat) == 0 && (stat.valid & ZIP_STAT_SIZE) &&
        stat.size > limits.max_total_size - total) {
      return base::Fail(
          fmt::format("the archive's entries expand to more than {} bytes", limits.max_total_size));
    }
    std::unique_ptr<zip_file_t, FileCloser> file(zip_fopen_index(zip.get(), i, 0));
    if (!file) {
      return base::Fail(
          fmt::format("reading entry {}: {}", name, zip_error_strerror(zip_get_error(zip.get()))));
    }
    content.clear();
    while (true) {
      const zip_int64_t got = zip_fread(file.get(), piece.data(), piece.size());
      if (got < 0) {
        return base::Fail(fmt::format("reading entry {}: {}", name,
                                      zip_error_strerror(zip_file_get_error(file.get()))));
      }
      if (got == 0) break;
      // The declared size is only a hint; the bytes really produced are counted here, so an entry
      // that understates its size still stops at the limit.
      if (static_cast<size_t>(got) > limits.max_total_size - total) {
        return base::Fail(fmt::format("the archive's entries expand to more than {} bytes",
                                      limits.max_total_size));
      }
      total += static_cast<size_t>(got);
      content.append(piece.data(), static_cast<size_t>(got));
    }
    // A false answer ends the walk with success.
    if (!entry(name, content)) break;
  }
  return {};
}

}  // namespace audit
