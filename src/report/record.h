// What a carry-over report shows of one folder, and the file of such records
// that a run appends to as its folders finish (one JSON object a line), from
// which the report's pages are rendered at the end. Keeping the records on
// disk bounds the run's memory by what one folder holds, and lets a resumed
// run's report show the folders that earlier runs carried.
//
// FolderRecord is a plain value. RecordFile::Append may be called from any
// number of threads at once: each line is written whole under its mutex.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/mutex.h"

namespace report {

// Folder outcomes, as the records and the pages name them.
inline constexpr std::string_view kCompleted = "completed";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kSkipped = "skipped";           // its destination existed
inline constexpr std::string_view kNotFinished = "not finished";  // the run stopped under way
inline constexpr std::string_view kEarlierRun = "earlier run";    // carried by a resumed run
inline constexpr std::string_view kAudited = "audited";           // read by the audit

// A link whose lesson ID the copy replaced.
struct ChangedLink {
  std::string object;  // the object's key
  std::string where;   // "line 3, column 14", an entry name, ...
  std::string old_text;
  std::string new_text;
};

// A link that still leads to an old lesson, or cannot be carried.
struct AttentionLink {
  std::string object;
  std::string where;
  std::string text;
  std::string why;  // "unmapped ID", "copied without rewriting", ...
};

struct FailedObject {
  std::string object;
  std::string reason;
};

struct FolderRecord {
  std::string source;  // folder keys: "25X_01/"
  std::string dest;
  std::string course;  // the course code, for the chart
  std::string status;  // one of the names above
  std::string reason;  // why a folder failed or was skipped; empty otherwise
  int64_t copied = 0;
  int64_t replaced = 0;
  int64_t errors = 0;
  std::vector<ChangedLink> changed = {};
  std::vector<AttentionLink> attention = {};
  std::vector<FailedObject> failed = {};

  // Whether the page opens the folder's section: something went wrong or
  // still leads to an old lesson.
  bool NeedsAttention() const;
};

// One line of the record file (without its newline). Bytes that are not
// UTF-8 are replaced, so every line is valid JSON.
std::string ToJsonLine(const FolderRecord& record);
base::Result<FolderRecord> ParseJsonLine(std::string_view line);

// The records of `path` in file order, a later record of a source folder
// replacing the earlier one in its place. A last line cut short by a crash
// is left out; any other line that does not parse fails with
// "reading report records %q: line N: ...".
base::Result<std::vector<FolderRecord>> ReadRecords(const std::string& path);

// A record file open for appending; created when missing.
class RecordFile {
 public:
  // Fails with "opening report records %q: " and the reason.
  static base::Result<std::unique_ptr<RecordFile>> Open(const std::string& path);
  ~RecordFile();
  RecordFile(const RecordFile&) = delete;
  RecordFile& operator=(const RecordFile&) = delete;

  // Writes one line and flushes it to the system (a killed process loses
  // nothing appended before). Fails with "writing report records %q: ".
  base::Status Append(const FolderRecord& record) EXCLUDES(mu_);
  const std::string& path() const { return path_; }

 private:
  RecordFile(std::string path, std::FILE* file) : path_(std::move(path)), file_(file) {}
  const std::string path_;
  base::Mutex mu_;
  std::FILE* file_ GUARDED_BY(mu_);
};

}  // namespace report
