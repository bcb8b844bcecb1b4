/*
 * Loads a map from old to new numeric IDs, either from a CSV file path or from an input stream,
 * and writes a map back as sorted text. Both readers collect the whole input and pass it to
 * parseAndValidate. That function runs parseCSV, skips an optional old_id header row and trims
 * each ID. It fails on the first row that is short, has an empty or non-numeric ID, maps an ID to
 * itself, or repeats an old ID.
 */
#include "idmap/reader.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/file.h"
#include "base/quote.h"
#include "idmap/csv.h"

namespace idmap {
namespace {

// `s` without leading and trailing Unicode white space.
std::string_view trimSpace(std::string_view s) {
  // begin starts at the size as a "not found" mark and end at 0. An empty or all-space string
  // therefore leaves begin >= end and gives an empty view, while " a b " gives begin 1, end 4 and
  // the result "a b".
  size_t begin = s.size();
  size_t end = 0;
  for (size_t i = 0; i < s.size();) {
    int length;
    const int cp = base::DecodeUtf8(s.substr(i), length);
    // A byte that is not valid UTF-8 counts as content, not as space.
    if (cp < 0 || !isUnicodeSpace(cp)) {
      if (begin == s.size()) begin = i;
      end = i + length;
    }
    i += length;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view();
}

// One or more ASCII digits and nothing else.
bool isNumeric(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool isHeader(const CsvRecord& record) {
  // A header needs at least two fields and a first field equal to old_id in any ASCII case. The
  // second field is not checked.
  if (record.size() < 2) return false;
  const std::string_view first = trimSpace(record[0]);
  constexpr std::string_view kName = "old_id";
  if (first.size() != kName.size()) return false;
  for (size_t i = 0; i < kName.size(); ++i) {
    if (base::AsciiLower(first[i]) != kName[i]) return false;
  }
  return true;
}

base::Result<IdMap> parseAndValidate(std::string_view data) {
  auto records = parseCSV(data);
  if (!records) return base::FailWrap("parsing CSV", records.error());
  if (records->empty()) return base::Fail("CSV file is empty");

  // A file with no header row starts at record 0, while a file holding only a header has no data
  // rows.
  const size_t first = isHeader(records->front()) ? 1 : 0;
  if (first == records->size()) return base::Fail("CSV file has no data rows");

  IdMap map;
  for (size_t i = first; i < records->size(); ++i) {
    const CsvRecord& record = (*records)[i];
    const size_t line = i + 1;  // records counted from 1, the header included
    // parseCSV already makes every record as wide as the first, so this catches a one-column file.
    // Columns after the second are ignored.
    if (record.size() < 2) {
      return base::Fail(fmt::format("line {}: expected 2 columns, got {}", line, record.size()));
    }
    const std::string_view oldId = trimSpace(record[0]);
    const std::string_view newId = trimSpace(record[1]);
    if (oldId.empty() || newId.empty()) {
      return base::Fail(fmt::format("line {}: old_id and new_id must not be empty", line));
    }
    if (!isNumeric(oldId)) {
      return base::Fail(
          fmt::format("line {}: old_id {} must be numeric", line, base::Quote(oldId)));
    }
    if (!isNumeric(newId)) {
      return base::Fail(
          fmt::format("line {}: new_id {} must be numeric", line, base::Quote(newId)));
    }
    // The comparison is on the text, so "01" and "1" are different IDs here and in the map.
    if (oldId == newId) {
      return base::Fail(fmt::format("line {}: old_id and new_id are the same: {}", line, oldId));
    }
    // On a duplicate, try_emplace keeps the first mapping, and it->second lets the message name
    // it.
    auto [it, inserted] = map.try_emplace(std::string(oldId), newId);
    if (!inserted) {
      return base::Fail(fmt::format("line {}: duplicate old_id {} (already mapped to {})", line,
                                    oldId, it->second));
    }
  }
  return map;
}

}  // namespace

base::Result<IdMap> ReadCSV(const std::string& path) {
  base::ReadFileFailure failure;
  base::Result<std::string> data = base::ReadFile(path, &failure);
  if (!data) {
    // failure.opening separates an open failure from a read failure. A read failure is reported
    // under "parsing CSV".
    const std::string_view call = failure.opening ? "open" : "read";
    base::Error cause(fmt::format("{} {}: {}", call, path, base::ErrnoText(failure.error_number)));
    return base::FailWrap(failure.opening ? "opening ID map file" : "parsing CSV", cause);
  }
  return parseAndValidate(*data);
}

base::Result<IdMap> ReadFromReader(std::istream& in) {
  std::string data;
  char buffer[64 * 1024];
  // A short final block makes read return false while gcount still holds its bytes, so the second
  // test appends them before the loop ends. Reaching end of input alone is not an error; only
  // bad() is.
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    data.append(buffer, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return base::FailWrap("parsing CSV", base::Error("read error on input stream"));
  return parseAndValidate(data);
}

std::string CanonicalText(const IdMap& ids) {
  std::vector<std::string> lines;
  lines.reserve(ids.size());
  for (const auto& [old_id, new_id] : ids) lines.push_back(old_id + "," + new_id);
  // Sorting the "old,new" lines as strings gives the same text whatever order the map yields them
  // in. The order is textual, so "10,…" comes before "2,…". Lines are joined with "\n" and there
  // is no final line end.
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) {
    if (!text.empty()) text += '\n';
    text += line;
  }
  return text;
}

}  // namespace idmap
