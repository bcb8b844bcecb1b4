// ReplaceInContainer on arbitrary bytes (seeds: archives as writers lay them
// out): never crashes and never damages an archive. What it rewrites reads
// back whole through the rewriter's own checks and, when the input did,
// through libzip's consistency check, with as many entries as before (an
// H5P package's media entries are never read, so they stand as they stood);
// what it counts nothing in comes back as it was.
#include <cstdint>
#include <string>
#include <string_view>

#include <zip.h>

#include "replacer/container.h"
#include "replacer/fuzz_support.h"

namespace {

using replacer::fuzzing::Check;

const idmap::IdMap kIds = {{"1", "2"}, {"12", "345"}, {"345", "0"}, {"123", "456"}};

// The number of entries libzip reads whole from `archive`, or -1.
int64_t ReadsWhole(const std::string& archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  zip_error_fini(&error);
  if (zip == nullptr) {
    zip_source_free(source);
    return -1;
  }
  const int64_t count = zip_get_num_entries(zip, 0);
  for (int64_t i = 0; i < count; ++i) {
    zip_file_t* file = zip_fopen_index(zip, i, 0);
    if (file == nullptr) continue;  // a method libzip does not read
    char piece[4096];
    zip_int64_t got;
    while ((got = zip_fread(file, piece, sizeof piece)) > 0) {
    }
    zip_fclose(file);
    if (got < 0) {
      zip_discard(zip);
      return -1;
    }
  }
  zip_discard(zip);
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  const replacer::ContainerLimits limits{.max_entries = 64, .max_expanded_size = 1 << 22};
  const auto got = replacer::ReplaceInContainer(input, kIds, limits);
  if (!got) return 0;
  if (got->count == 0) {
    Check(got->content == input, "nothing counted, nothing changed");
    return 0;
  }
  Check(got->unread.empty(), "a rewritten archive was read whole");
  // The result must be an archive the rewriter itself accepts: every check
  // it makes of its input holds for its output.
  const auto again = replacer::ReplaceInContainer(got->content, {{"999999", "1"}}, limits);
  Check(again.has_value(), "the rewritten archive reads back");
  Check(again->content == got->content, "and has nothing more to rewrite");
  const int64_t before = ReadsWhole(input);
  Check(before < 0 || ReadsWhole(got->content) == before, "libzip reads every entry back");
  return 0;
}
