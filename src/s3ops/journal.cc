/*
 * Turns the run's writes into JSON lines and reads them back. Intent, UploadCreated, UploadEnded
 * and Outcome each build one line with Field, and Append writes it under mu_, then feeds it to
 * TakeIn. Open runs that same TakeIn over every line already in the file, so keys_ and uploads_
 * hold what earlier runs and this one wrote. Find, OpenUploads and AnyUnder answer from those maps
 * under the same mutex. SameAsOutcome compares a listed object with a recorded outcome, reading
 * times as ISO 8601 or HTTP dates.
 */
#include "s3ops/journal.h"

#include <cerrno>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "aws/digest.h"
#include "aws/timestamp.h"
#include "base/ascii.h"
#include "base/file.h"
#include "base/json_string.h"
#include "base/quote.h"

namespace s3ops {
namespace {

using Json = nlohmann::json;

// Appends `"name":` and the value as a JSON string.
void Field(std::string& line, std::string_view name, std::string_view value) {
  // The line starts as "{", so a comma goes in only once a field is there: "{" has size 1 and gets
  // none, "{"key":"a"" gets one.
  if (line.size() > 1) line += ',';
  base::AppendJsonString(line, name);
  line += ':';
  base::AppendJsonString(line, value);
}

void Field(std::string& line, std::string_view name, int64_t value) {
  if (line.size() > 1) line += ',';
  base::AppendJsonString(line, name);
  // The number is written unquoted, so NumberOf, which accepts only JSON integers, can read it
  // back.
  line += fmt::format(":{}", value);
}

std::string StringOf(const Json& doc, const char* name) {
  auto it = doc.find(name);
  // An absent or non-string field reads as "", the same as a field written empty.
  return it != doc.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t NumberOf(const Json& doc, const char* name) {
  auto it = doc.find(name);
  // An absent or non-integer field (5.0 included) reads as 0.
  return it != doc.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

std::string ContentSha256(std::string_view data) { return aws::Sha256Hex(data); }

namespace {

std::optional<base::WallTime> ParseTime(std::string_view text) {
  // ISO 8601 is tried first, then the HTTP date form; nullopt when neither parses.
  if (auto iso = aws::ParseIso8601(text)) return iso;
  return aws::ParseHttpDate(text);
}

}  // namespace

bool SameAsOutcome(const WriteOutcome& outcome, std::string_view etag, int64_t size,
                   std::string_view last_modified) {
  // ETags are compared without regard to case, and an outcome with no ETag never matches.
  if (outcome.ETag.empty() || base::AsciiLower(outcome.ETag) != base::AsciiLower(etag) ||
      outcome.Size != size) {
    return false;
  }
  const std::optional<base::WallTime> modified = ParseTime(last_modified);
  if (!outcome.LastModified.empty()) {
    const std::optional<base::WallTime> recorded = ParseTime(outcome.LastModified);
    // When either time does not parse, only the exact same text counts as equal.
    if (!modified || !recorded) return outcome.LastModified == last_modified;
    using std::chrono::floor;
    using std::chrono::seconds;
    // Both times are cut to whole seconds, so a listing's "…T10:00:05.123Z" equals a HEAD answer's
    // "… 10:00:05 GMT".
    return floor<seconds>(*modified) == floor<seconds>(*recorded);
  }
  // With neither time recorded, ETag and size alone decide.
  if (outcome.Date.empty()) return true;
  const std::optional<base::WallTime> answered = ParseTime(outcome.Date);
  // Only the object's time is cut to seconds; it must not be later than the answer's Date, and if
  // either time fails to parse the result is false.
  return modified && answered && std::chrono::floor<std::chrono::seconds>(*modified) <= *answered;
}

Journal::Journal(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}

Journal::~Journal() { ::close(fd_); }

base::Result<std::unique_ptr<Journal>> Journal::Open(const std::string& path) {
  const auto failed = [&](int error_number) {
    return base::Fail(
        fmt::format("opening journal {}: {}", base::Quote(path), base::ErrnoText(error_number)));
  };
  base::ReadFileFailure failure;
  base::Result<std::string> earlier = base::ReadFile(path, &failure);
  // A file that does not exist yet is a fresh journal; any other read failure returns before the
  // file would be created.
  if (!earlier && !(failure.opening && failure.error_number == ENOENT)) {
    return failed(failure.error_number);
  }
  // O_APPEND sends every write to the current end of file, whatever was written before it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return failed(errno);
  std::unique_ptr<Journal> journal(new Journal(path, fd));
  if (earlier) {
    // TakeIn requires mu_; no other thread can reach the journal yet, but the lock satisfies that
    // rule.
    base::MutexLock lock(&journal->mu_);
    std::string_view rest = *earlier;
    while (!rest.empty()) {
      const size_t end = rest.find('\n');
      // A torn last line (no newline) is taken if it parses, else skipped.
      (void)journal->TakeIn(rest.substr(0, end));
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // A torn last line is ended, so that the next line starts on its own.
    if (!earlier->empty() && earlier->back() != '\n') {
      // Without this newline, the next appended line would be joined to the fragment and both
      // would fail to parse.
      if (::write(fd, "\n", 1) != 1) return failed(errno);
    }
  }
  return journal;
}

bool Journal::TakeIn(std::string_view text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::exception&) {
    return false;
  }
  if (!doc.is_object()) return false;
  const std::string key = StringOf(doc, "key");
  // The first of "intent", "upload", "upload_ended" and "outcome" present decides the kind of
  // line.
  if (doc.contains("intent")) {
    const std::string operation = StringOf(doc, "intent");
    if (operation == "PutObject" || operation == "CopyObject" ||
        operation == "CreateMultipartUpload") {
      keys_[key].Intents.push_back(WriteContent{
          .Size = NumberOf(doc, "size"),
          .Sha256 = StringOf(doc, "sha256"),
          .SourceKey = StringOf(doc, "source"),
          .SourceEtag = StringOf(doc, "source_etag"),
          .SourceVersion = StringOf(doc, "source_version"),
      });
    } else {
      // Other intents (UploadPart, tagging, ACL) only make sure the key has an entry, so Find and
      // AnyUnder see it.
      keys_[key];
    }
    return true;
  }
  if (doc.contains("upload")) {
    uploads_[StringOf(doc, "upload")] = key;
    return true;
  }
  if (doc.contains("upload_ended")) {
    uploads_.erase(StringOf(doc, "upload_ended"));
    return true;
  }
  if (doc.contains("outcome")) {
    // A later outcome for the same key replaces the earlier one.
    keys_[StringOf(doc, "outcome")].Outcome = WriteOutcome{
        .ETag = StringOf(doc, "etag"),
        .Size = NumberOf(doc, "size"),
        .LastModified = StringOf(doc, "last_modified"),
        .Date = StringOf(doc, "date"),
        .Replacements = doc.contains("replacements") ? NumberOf(doc, "replacements") : -1,
    };
    return true;
  }
  // A JSON object with none of the four fields is not taken in.
  return false;
}

base::Status Journal::Append(const std::string& line) {
  // The lock is held across write and TakeIn, so the maps take in lines in the same order as the
  // file.
  base::MutexLock lock(&mu_);
  const std::string text = line + '\n';
  // One write(2) per line: with O_APPEND the line lands whole, after every
  // line before it.
  size_t done = 0;
  // The loop writes again until the whole text is out, retrying after EINTR; a zero-byte write
  // counts as failure.
  while (done < text.size()) {
    const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      return base::Fail(
          fmt::format("writing journal {}: {}", base::Quote(path_), base::ErrnoText(errno)));
    }
    done += static_cast<size_t>(n);
  }
  (void)TakeIn(line);
  return {};
}

base::Status Journal::Intent(std::string_view operation, std::string_view key,
                             const WriteContent* content, std::string_view upload_id, int part) {
  std::string line = "{";
  Field(line, "intent", operation);
  Field(line, "key", key);
  if (content != nullptr) {
    Field(line, "size", content->Size);
    if (!content->Sha256.empty()) Field(line, "sha256", content->Sha256);
    if (!content->SourceKey.empty()) {
      Field(line, "source", content->SourceKey);
      Field(line, "source_etag", content->SourceEtag);
      if (!content->SourceVersion.empty()) Field(line, "source_version", content->SourceVersion);
    }
  }
  // TakeIn does not read upload_id or part; they stay only in the file.
  if (!upload_id.empty()) Field(line, "upload_id", upload_id);
  if (part > 0) Field(line, "part", part);
  line += '}';
  return Append(line);
}

base::Status Journal::UploadCreated(std::string_view key, std::string_view upload_id) {
  std::string line = "{";
  Field(line, "upload", upload_id);
  Field(line, "key", key);
  line += '}';
  return Append(line);
}

base::Status Journal::UploadEnded(std::string_view key, std::string_view upload_id) {
  std::string line = "{";
  Field(line, "upload_ended", upload_id);
  Field(line, "key", key);
  line += '}';
  return Append(line);
}

base::Status Journal::Outcome(std::string_view key, const WriteOutcome& outcome) {
  std::string line = "{";
  Field(line, "outcome", key);
  Field(line, "etag", outcome.ETag);
  Field(line, "size", outcome.Size);
  Field(line, "last_modified", outcome.LastModified);
  Field(line, "date", outcome.Date);
  if (outcome.Replacements >= 0) Field(line, "replacements", outcome.Replacements);
  line += '}';
  return Append(line);
}

base::Status Journal::Sync() {
  // Runs without mu_; it covers the lines whose writes have returned.
  if (::fdatasync(fd_) != 0) {
    return base::Fail(
        fmt::format("syncing journal {}: {}", base::Quote(path_), base::ErrnoText(errno)));
  }
  return {};
}

std::optional<JournalEntry> Journal::Find(std::string_view key) const {
  base::MutexLock lock(&mu_);
  auto it = keys_.find(key);
  if (it == keys_.end()) return std::nullopt;
  // The entry is copied out, so the caller keeps nothing that points into the map once the lock is
  // gone.
  return it->second;
}

std::vector<OpenUpload> Journal::OpenUploads(std::string_view prefix) const {
  base::MutexLock lock(&mu_);
  std::vector<OpenUpload> open;
  // Results come in upload-id order; an empty prefix matches every open upload.
  for (const auto& [id, key] : uploads_) {
    if (key.starts_with(prefix)) open.push_back(OpenUpload{key, id});
  }
  return open;
}

bool Journal::AnyUnder(std::string_view prefix) const {
  base::MutexLock lock(&mu_);
  // keys_ is sorted, so the first key not less than the prefix is the only one to check: with
  // "25A/x" and "26A/p", the prefix "26A/" finds "26A/p". Keys made by outcome lines count too.
  auto it = keys_.lower_bound(prefix);
  return it != keys_.end() && it->first.starts_with(prefix);
}

}  // namespace s3ops
