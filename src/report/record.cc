/*
 * Turns folder records into single JSON lines and back, reads a whole record file, and appends to
 * one from many threads. ToJsonLine builds each line by hand with Field and List, and
 * ParseJsonLine reads it with nlohmann::json. Both walk the same member tables, kChanged,
 * kAttention and kFailedObject, so a key renamed in a table changes writer and reader together.
 * ReadRecords splits the file into lines, parses each one and keeps one record per source folder,
 * while RecordFile holds the open file under a mutex.
 */
#include "report/record.h"

#include <array>
#include <cerrno>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/json_string.h"
#include "base/quote.h"

namespace report {
namespace {

// Requires out to be non-empty. A comma is written unless out ends with the object's opening
// brace, which marks the first member.
void Field(std::string& out, std::string_view name, std::string_view value) {
  out += out.back() == '{' ? "" : ",";
  base::AppendJsonString(out, name);
  out += ':';
  base::AppendJsonString(out, value);
}

// The number form is written bare, so a copied count of 3 gives "copied":3.
void Field(std::string& out, std::string_view name, int64_t value) {
  out += out.back() == '{' ? "" : ",";
  base::AppendJsonString(out, name);
  out += fmt::format(":{}", value);
}

// A list of objects whose members are all strings, named by `names`.
template <typename T, size_t N>
void List(std::string& out, std::string_view name, const std::vector<T>& items,
          const std::array<std::pair<std::string_view, std::string T::*>, N>& members) {
  // The comma is unconditional because in ToJsonLine every list comes after the scalar fields.
  out += ',';
  base::AppendJsonString(out, name);
  out += ":[";
  for (size_t i = 0; i < items.size(); ++i) {
    // Each item becomes an object of its string members in table order, e.g. a ChangedLink gives
    // {"object":…,"where":…,"old":…,"new":…}.
    out += i == 0 ? "{" : ",{";
    for (const auto& [member_name, member] : members) Field(out, member_name, items[i].*member);
    out += '}';
  }
  out += ']';
}

// The keys for old_text and new_text are old and new. ReadList reads by this same table, so
// written and read records stay matched.
constexpr std::array<std::pair<std::string_view, std::string ChangedLink::*>, 4> kChanged = {{
    {"object", &ChangedLink::object},
    {"where", &ChangedLink::where},
    {"old", &ChangedLink::old_text},
    {"new", &ChangedLink::new_text},
}};
constexpr std::array<std::pair<std::string_view, std::string AttentionLink::*>, 4> kAttention = {{
    {"object", &AttentionLink::object},
    {"where", &AttentionLink::where},
    {"text", &AttentionLink::text},
    {"why", &AttentionLink::why},
}};
constexpr std::array<std::pair<std::string_view, std::string FailedObject::*>, 2> kFailedObject = {{
    {"object", &FailedObject::object},
    {"reason", &FailedObject::reason},
}};

template <typename T, size_t N>
std::vector<T> ReadList(
    const nlohmann::json& json, const char* name,
    const std::array<std::pair<std::string_view, std::string T::*>, N>& members) {
  std::vector<T> items;
  // at() throws if the list or a member is missing, and get throws if a value is not a string.
  // Both are nlohmann::json exceptions, which ParseJsonLine turns into a failure.
  for (const nlohmann::json& entry : json.at(name)) {
    T item;
    for (const auto& [member_name, member] : members) {
      item.*member = entry.at(std::string(member_name)).template get<std::string>();
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// A folder's section opens when it failed or did not finish, or has any attention link, failed
// object or copy error. A completed folder with only changed links stays closed.
bool FolderRecord::NeedsAttention() const {
  return status == kFailed || status == kNotFinished || !attention.empty() || !failed.empty() ||
         errors > 0;
}

std::string ToJsonLine(const FolderRecord& record) {
  // The member order is fixed: eight scalar fields, then the three lists. Field relies on this
  // opening brace to recognize the first member.
  std::string out = "{";
  Field(out, "source", record.source);
  Field(out, "dest", record.dest);
  Field(out, "course", record.course);
  Field(out, "status", record.status);
  Field(out, "reason", record.reason);
  Field(out, "copied", record.copied);
  Field(out, "replaced", record.replaced);
  Field(out, "errors", record.errors);
  List(out, "changed", record.changed, kChanged);
  List(out, "attention", record.attention, kAttention);
  List(out, "failed", record.failed, kFailedObject);
  out += '}';
  return out;
}

base::Result<FolderRecord> ParseJsonLine(std::string_view line) {
  try {
    const nlohmann::json json = nlohmann::json::parse(line);
    FolderRecord record;
    record.source = json.at("source").get<std::string>();
    record.dest = json.at("dest").get<std::string>();
    record.course = json.at("course").get<std::string>();
    record.status = json.at("status").get<std::string>();
    record.reason = json.at("reason").get<std::string>();
    record.copied = json.at("copied").get<int64_t>();
    record.replaced = json.at("replaced").get<int64_t>();
    record.errors = json.at("errors").get<int64_t>();
    record.changed = ReadList<ChangedLink>(json, "changed", kChanged);
    record.attention = ReadList<AttentionLink>(json, "attention", kAttention);
    record.failed = ReadList<FailedObject>(json, "failed", kFailedObject);
    return record;
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(e.what());
  }
}

base::Result<std::vector<FolderRecord>> ReadRecords(const std::string& path) {
  base::Result<std::string> text = base::ReadFile(path);
  if (!text)
    return base::FailWrap(fmt::format("reading report records {}", base::Quote(path)),
                          base::Error(text.error().message()));
  std::vector<FolderRecord> records;
  // Maps a source folder to its slot, so a folder seen again is replaced where it first appeared.
  // Records for 25X_01/, 25Y_01/, 25X_01/ give two records, with the later 25X_01/ record first.
  std::map<std::string, size_t> index;  // source -> place in records
  std::string_view rest = *text;
  // number counts every line, blank ones included, so an error names the line as an editor shows
  // it.
  for (size_t number = 1; !rest.empty(); ++number) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    // Only a line with no newline after it counts as last, so a broken line that ends in a newline
    // is never forgiven.
    const bool last = end == std::string_view::npos;
    rest = last ? std::string_view() : rest.substr(end + 1);
    // Blank lines are skipped but still counted.
    if (line.empty()) continue;
    base::Result<FolderRecord> record = ParseJsonLine(line);
    if (!record) {
      if (last) break;  // cut short by a crash while it was written
      return base::Fail(fmt::format("reading report records {}: line {}: {}", base::Quote(path),
                                    number, record.error().message()));
    }
    const auto [at, inserted] = index.emplace(record->source, records.size());
    if (inserted) {
      records.push_back(std::move(*record));
    } else {
      records[at->second] = std::move(*record);
    }
  }
  return records;
}

base::Result<std::unique_ptr<RecordFile>> RecordFile::Open(const std::string& path) {
  // Mode a creates a missing file and writes at its end; e is the glibc flag for close-on-exec.
  std::FILE* file = std::fopen(path.c_str(), "ae");
  if (file == nullptr) {
    return base::Fail(
        fmt::format("opening report records {}: {}", base::Quote(path), base::ErrnoText(errno)));
  }
  return std::unique_ptr<RecordFile>(new RecordFile(path, file));
}

RecordFile::~RecordFile() {
  // Taking the lock waits for an Append in progress before the file is closed.
  base::MutexLock lock(&mu_);
  std::fclose(file_);
}

base::Status RecordFile::Append(const FolderRecord& record) {
  // The line is built before locking, so only the write and the flush are serialized.
  std::string line = ToJsonLine(record);
  line += '\n';
  base::MutexLock lock(&mu_);
  // Writing and flushing under one lock keeps lines from interleaving, and the flush hands each
  // line to the system at once. A short write or a failed flush reports errno.
  if (std::fwrite(line.data(), 1, line.size(), file_) != line.size() || std::fflush(file_) != 0) {
    return base::Fail(
        fmt::format("writing report records {}: {}", base::Quote(path_), base::ErrnoText(errno)));
  }
  return {};
}

}  // namespace report
