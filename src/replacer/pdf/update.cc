/*
 * Appends an incremental PDF update. AppendUpdate writes each new object version after the file's
 * last byte and records its offset as an Entry. It then ends with either a classic cross-reference
 * table (AppendTable) or a cross-reference stream (AppendStream), whose trailer points back
 * through /Prev. Both group the entries into subsections of consecutive numbers with Runs.
 */
#include "replacer/pdf/update.h"

#include <algorithm>
#include <charconv>
#include <vector>

#include <fmt/format.h>

namespace replacer {
namespace {

// One entry: the object's number and generation, and the byte offset of its "N G obj" line.
struct Entry {
  int number = 0;
  int generation = 0;
  uint64_t offset = 0;
};

// "first count" pairs of the runs of consecutive numbers in `entries`.
std::vector<std::pair<int, int>> Runs(std::span<const Entry> entries) {
  // Entries must come sorted by number: numbers 3, 4, 5, 9 give (3 3) and (9 1).
  std::vector<std::pair<int, int>> runs;
  for (const Entry& entry : entries) {
    if (!runs.empty() && runs.back().first + runs.back().second == entry.number) {
      ++runs.back().second;
    } else {
      runs.emplace_back(entry.number, 1);
    }
  }
  return runs;
}

void AppendTable(std::string& pdf, std::span<const Entry> entries, const UpdateTrailer& trailer,
                 int64_t size) {
  const uint64_t at = pdf.size();
  pdf += "xref\n";
  size_t next = 0;
  for (const auto& [first, count] : Runs(entries)) {
    pdf += fmt::format("{} {}\n", first, count);
    for (int i = 0; i < count; ++i, ++next) {
      // next walks the entries across all runs. Each row is 20 bytes with its line break, the
      // fixed width classic tables use.
      pdf += fmt::format("{:010} {:05} n \n", entries[next].offset, entries[next].generation);
    }
  }
  pdf += fmt::format("trailer\n<< /Size {} /Prev {} {} >>\nstartxref\n{}\n%%EOF\n", size,
                     trailer.prev, trailer.carried, at);
}

void AppendStream(std::string& pdf, std::vector<Entry> entries, const UpdateTrailer& trailer,
                  int number) {
  const uint64_t at = pdf.size();
  entries.push_back({number, 0, at});  // the stream lists itself
  // The stream's number exceeds every listed one, so its own entry ends the index. width is the
  // fewest bytes that hold `at`, the largest offset: at = 70000 gives 3.
  int width = 1;
  while (width < 8 && (at >> (8 * width)) != 0) ++width;
  std::string rows;
  for (const Entry& entry : entries) {
    // Each row is type 1, then the offset big-endian in `width` bytes, then the generation in two
    // bytes, as /W [1 width 2] declares.
    rows += '\x01';
    for (int byte = width - 1; byte >= 0; --byte)
      rows += static_cast<char>((entry.offset >> (8 * byte)) & 0xff);
    rows += static_cast<char>((entry.generation >> 8) & 0xff);
    rows += static_cast<char>(entry.generation & 0xff);
  }
  std::string index;
  for (const auto& [first, count] : Runs(entries))
    index += fmt::format("{}{} {}", index.empty() ? "" : " ", first, count);
  pdf += fmt::format(
      "{} 0 obj\n<< /Type /XRef /Size {} /Index [{}] /W [1 {} 2] /Prev {} {} /Length {} "
      ">>\nstream\n",
      number, number + 1, index, width, trailer.prev, trailer.carried, rows.size());
  pdf += rows;
  pdf += fmt::format("\nendstream\nendobj\nstartxref\n{}\n%%EOF\n", at);
}

}  // namespace

std::optional<uint64_t> LastStartXref(std::string_view pdf) {
  const size_t keyword = pdf.rfind("startxref");
  if (keyword == std::string_view::npos) return std::nullopt;
  // 9 is the length of "startxref"; whitespace and then the digits follow it.
  size_t p = keyword + 9;
  while (p < pdf.size() && std::string_view(" \t\r\n\f").find(pdf[p]) != std::string_view::npos)
    ++p;
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(pdf.data() + p, pdf.data() + pdf.size(), value);
  if (error != std::errc() || end == pdf.data() + p) return std::nullopt;
  return value;
}

size_t UpdateSize(std::span<const ObjectVersion> versions, const UpdateTrailer& trailer) {
  // Line break, section head, trailer, startxref, the stream's own object;
  // per version its object lines, its entry and a subsection head.
  size_t size = 512 + trailer.carried.size();
  for (const ObjectVersion& version : versions) size += version.body.size() + 96;
  return size;
}

void AppendUpdate(std::string& pdf, std::span<const ObjectVersion> versions,
                  const UpdateTrailer& trailer) {
  // Each object header must start a line of its own.
  if (!pdf.empty() && pdf.back() != '\n' && pdf.back() != '\r') pdf += '\n';
  std::vector<Entry> entries;
  // /Size 12 with versions 5 and 14 gives size 15; a stream then takes number 15 and writes /Size
  // 16.
  int64_t size = trailer.size;
  for (const ObjectVersion& version : versions) {
    entries.push_back({version.number, version.generation, pdf.size()});
    pdf += fmt::format("{} {} obj\n", version.number, version.generation);
    pdf += version.body;
    pdf += "\nendobj\n";
    size = std::max<int64_t>(size, version.number + 1);
  }
  if (trailer.stream) {
    AppendStream(pdf, std::move(entries), trailer, static_cast<int>(size));
  } else {
    AppendTable(pdf, entries, trailer, size);
  }
}

}  // namespace replacer
