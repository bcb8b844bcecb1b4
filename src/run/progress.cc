/*
 * Keeps a batch run's progress record: which folder pairs completed, which failed or are still in
 * flight, running counts and the run's identity. A mutex guards the record, so workers can mark
 * pairs while another thread saves or snapshots it. Saving writes the JSON by hand in a fixed
 * layout and replaces the file through a synced temporary file, a rename and a directory sync;
 * saveNew instead places the record under the first free numbered name. Reading parses with
 * nlohmann::json and checks every key's type, naming the first bad key. resumedProgress and
 * CheckSameRun let a later run continue only a record whose identity matches.
 */
#include "run/progress.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/json_string.h"
#include "base/quote.h"

namespace run {
namespace {

// `list` as a JSON array at the second level of the record: [] when empty,
// else one element per line.
void appendList(std::string& out, const std::vector<std::string>& list) {
  // An empty list stays on the key's line as "[]".
  if (list.empty()) {
    out += "[]";
    return;
  }
  out += "[";
  for (size_t i = 0; i < list.size(); ++i) {
    // Elements sit four spaces in, one per line, with the bracket closing at two: ["a","b"] gives
    // "[\n    \"a\",\n    \"b\"\n  ]".
    out += i == 0 ? "\n    " : ",\n    ";
    base::AppendJsonString(out, list[i]);
  }
  out += "\n  ]";
}

// The keys that name the run, after the record's others.
void appendIdentity(std::string& out, const RunIdentity& id) {
  // These four text keys are written in the order parseIdentity reads them.
  const std::pair<const char*, const std::string*> texts[] = {
      {"bucket", &id.Bucket},
      {"endpoint", &id.Endpoint},
      {"prefix", &id.Prefix},
      {"id_map_sha256", &id.IdMapSha256},
  };
  for (const auto& [key, value] : texts) {
    out += fmt::format(",\n  \"{}\": ", key);
    base::AppendJsonString(out, *value);
  }
  out += ",\n  \"rewrite_also\": ";
  appendList(out, id.RewriteAlso);
  // fmt prints a bool as true or false, which are valid JSON literals.
  out += fmt::format(",\n  \"force\": {}", id.Force);
  out += fmt::format(",\n  \"rewrite_folder_links\": {}", id.RewriteFolderLinks);
}

// The record as a JSON document: two-space indentation, keys in field order,
// [] and {} for empty collections, no final line feed.
std::string marshalIndent(const ProgressSnapshot& p) {
  // parseRecord looks keys up by name, so this order only fixes the layout.
  std::string out = "{\n  \"started_at\": ";
  base::AppendJsonString(out, p.StartedAt);
  out += fmt::format(",\n  \"total\": {},\n  \"completed\": ", p.Total);
  appendList(out, p.Completed);
  out += ",\n  \"failed\": ";
  if (p.Failed.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    for (const auto& [name, text] : p.Failed) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      base::AppendJsonString(out, name);
      out += ": ";
      base::AppendJsonString(out, text);
    }
    out += "\n  }";
  }
  // The doubled braces are literal braces in fmt.
  out += fmt::format(
      ",\n  \"stats\": {{\n    \"files_copied\": {},\n    \"replacements\": {},\n    \"errors\": "
      "{}\n  }}",
      p.Stats.FilesCopied, p.Stats.Replacements, p.Stats.Errors);
  // Identity keys appear only when an identity is set; a record without them reads back with none.
  if (p.Identity) appendIdentity(out, *p.Identity);
  // Empty journal and report paths are left out; parseRecord leaves them empty when missing, so a
  // round trip keeps them.
  if (!p.Journal.empty()) {
    out += ",\n  \"journal\": ";
    base::AppendJsonString(out, p.Journal);
  }
  if (!p.ReportRecords.empty()) {
    out += ",\n  \"report_records\": ";
    base::AppendJsonString(out, p.ReportRecords);
  }
  out += "\n}";
  return out;
}

base::Error osError(std::string_view op, std::string_view path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, base::ErrnoText(err)));
}

// Writes `data` to a new temporary file whose name starts with `prefix` and
// returns its name. Nothing is left behind on failure.
base::Result<std::string> writeTempFile(const std::string& prefix, std::string_view data) {
  std::string tmp = prefix + ".tmp-XXXXXX";
  // mkostemp replaces the six X's with a unique suffix in `tmp` and creates the file exclusively;
  // O_CLOEXEC keeps the descriptor out of child processes.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", tmp, errno));

  // Every later failure closes and unlinks the file before reporting.
  auto fail = [&](std::string_view op, int err) -> base::Result<std::string> {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(osError(op, tmp, err));
  };
  // mkostemp creates the file with mode 0600; 0644 makes the placed record readable like an
  // ordinary file.
  if (::fchmod(fd, 0644) != 0) return fail("chmod", errno);
  // write may store fewer bytes than asked, so the loop continues from `done`, and a write
  // interrupted by a signal is retried.
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  // Data reaches the disk before any rename can make the name point at it.
  if (::fsync(fd) != 0) return fail("sync", errno);
  if (::close(fd) != 0) {
    // errno is saved before unlink can overwrite it.
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(osError("close", tmp, err));
  }
  return tmp;
}

// The directory that holds `path`.
std::string directoryOf(const std::string& path) {
  // "a/b.json" gives "a", "/b.json" gives "/", and "b.json" gives ".".
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes a new or renamed entry of `dir` last through a power cut.
base::Status syncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", dir, errno));
  const int synced = ::fsync(fd);
  // errno is read straight after fsync, before close can change it.
  const int err = errno;
  ::close(fd);
  // Some file systems cannot sync a directory; their renames are as durable
  // as they get.
  if (synced != 0 && err != EINVAL && err != EROFS) {
    return std::unexpected(osError("sync", dir, err));
  }
  return {};
}

// Writes `data` to a new temporary file beside `path`, renames it over
// `path` and syncs the directory, so that once this returns the file holds
// `data` whatever happens to the machine. The temporary file is removed on
// every failure.
base::Status replaceFile(const std::string& path, std::string_view data) {
  // The temporary file shares the path's directory, so the rename stays on one file system.
  base::Result<std::string> tmp = writeTempFile(path, data);
  if (!tmp) return std::unexpected(tmp.error());
  // rename replaces an existing `path` in one step, so readers see the old or the new record,
  // never a mix.
  if (::rename(tmp->c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp->c_str());
    return std::unexpected(osError("rename " + *tmp, path, err));
  }
  // Without this sync a power cut could lose the rename even though the data was synced.
  return syncDirectory(directoryOf(path));
}

// Puts the written file `tmp` at `path` if nothing is there yet: a hard link
// does it in one step; where the file system has none, an empty file is
// created exclusively and then replaced. Fails with EEXIST when `path` is
// taken, else with what went wrong.
int placeIfFree(const std::string& tmp, const std::string& path) {
  // link never overwrites: an existing `path` fails with EEXIST.
  if (::link(tmp.c_str(), path.c_str()) == 0) return 0;
  if (errno == EEXIST) return EEXIST;
  // O_EXCL reserves the name before rename swaps in the data. If the rename fails, the placeholder
  // is removed, and `tmp` is left for the caller.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return errno;
  ::close(fd);
  if (::rename(tmp.c_str(), path.c_str()) == 0) return 0;
  const int err = errno;
  ::unlink(path.c_str());
  return err;
}

using Json = nlohmann::json;

// The value under `key` of the object `parent` if `is` holds for it; else
// what is wrong, naming the key as `path` followed by `key` ("stats.errors")
// and what its value should be.
base::Result<const Json*> member(const Json& parent, std::string_view path, const char* key,
                                 bool (Json::*is)() const noexcept, std::string_view kind) {
  const auto it = parent.find(key);
  if (it == parent.end()) return base::Fail(fmt::format("missing key \"{}{}\"", path, key));
  // `is` is a member predicate such as &Json::is_string, called on the found value.
  if (!((*it).*is)()) return base::Fail(fmt::format("\"{}{}\" is not {}", path, key, kind));
  return &*it;
}

// rewrite_folder_links is not listed, so a record holding only that key still counts as having no
// identity.
constexpr const char* kIdentityKeys[] = {"bucket",        "endpoint",     "prefix",
                                         "id_map_sha256", "rewrite_also", "force"};

// The run a record names, or nullopt for a record without any of its keys.
base::Result<std::optional<RunIdentity>> parseIdentity(const Json& doc) {
  // Once any listed key is present, all six are required.
  if (std::ranges::none_of(kIdentityKeys, [&](const char* key) { return doc.contains(key); })) {
    return std::nullopt;
  }
  RunIdentity id;
  const std::pair<const char*, std::string*> texts[] = {
      {"bucket", &id.Bucket},
      {"endpoint", &id.Endpoint},
      {"prefix", &id.Prefix},
      {"id_map_sha256", &id.IdMapSha256},
  };
  for (const auto& [key, field] : texts) {
    auto value = member(doc, "", key, &Json::is_string, "a text");
    if (!value) return std::unexpected(value.error());
    *field = (*value)->get<std::string>();
  }
  auto kinds = member(doc, "", "rewrite_also", &Json::is_array, "a list");
  if (!kinds) return std::unexpected(kinds.error());
  for (const Json& kind : **kinds) {
    if (!kind.is_string()) return base::Fail("\"rewrite_also\" holds a value that is not a text");
    id.RewriteAlso.push_back(kind.get<std::string>());
  }
  auto force = member(doc, "", "force", &Json::is_boolean, "true or false");
  if (!force) return std::unexpected(force.error());
  id.Force = (*force)->get<bool>();
  // This key is optional; when absent, the field keeps its default.
  if (doc.contains("rewrite_folder_links")) {
    auto rewrite = member(doc, "", "rewrite_folder_links", &Json::is_boolean, "true or false");
    if (!rewrite) return std::unexpected(rewrite.error());
    id.RewriteFolderLinks = (*rewrite)->get<bool>();
  }
  return id;
}

base::Result<ProgressSnapshot> parseRecord(const std::string& text) {
  Json doc;
  try {
    doc = Json::parse(text);
  } catch (const Json::parse_error& e) {
    std::string_view what = e.what();  // "[json.exception.parse_error.101] parse error at ..."
    // The prefix is cut only through the first "] ", and only when the message starts with "[".
    if (const size_t end = what.find("] "); what.starts_with("[") && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return base::Fail(fmt::format("not JSON: {}", what));
  }
  // Arrays, numbers and other non-objects are rejected before any key lookup.
  if (!doc.is_object()) return base::Fail("not a progress record: the document is not an object");

  ProgressSnapshot record;
  auto started = member(doc, "", "started_at", &Json::is_string, "a text");
  if (!started) return std::unexpected(started.error());
  record.StartedAt = (*started)->get<std::string>();
  // Integers of either sign pass; 3.0 is a floating-point number and fails.
  auto total = member(doc, "", "total", &Json::is_number_integer, "a whole number");
  if (!total) return std::unexpected(total.error());
  record.Total = (*total)->get<int64_t>();

  auto completed = member(doc, "", "completed", &Json::is_array, "a list");
  if (!completed) return std::unexpected(completed.error());
  for (const Json& name : **completed) {
    if (!name.is_string()) return base::Fail("\"completed\" holds a value that is not a text");
    record.Completed.push_back(name.get<std::string>());
  }
  auto failed = member(doc, "", "failed", &Json::is_object, "an object");
  if (!failed) return std::unexpected(failed.error());
  for (const auto& [name, error] : (*failed)->items()) {
    if (!error.is_string()) {
      return base::Fail(
          fmt::format("\"failed\" holds a value that is not a text (for {})", base::Quote(name)));
    }
    record.Failed[name] = error.get<std::string>();
  }

  auto stats = member(doc, "", "stats", &Json::is_object, "an object");
  if (!stats) return std::unexpected(stats.error());
  const std::pair<const char*, int64_t*> counts[] = {
      {"files_copied", &record.Stats.FilesCopied},
      {"replacements", &record.Stats.Replacements},
      {"errors", &record.Stats.Errors},
  };
  for (const auto& [key, field] : counts) {
    // The "stats." path makes errors name the nested key, as in "stats.errors".
    auto count = member(**stats, "stats.", key, &Json::is_number_integer, "a whole number");
    if (!count) return std::unexpected(count.error());
    *field = (*count)->get<int64_t>();
  }
  auto identity = parseIdentity(doc);
  if (!identity) return std::unexpected(identity.error());
  record.Identity = std::move(*identity);
  // Made by an earlier version when missing.
  if (doc.contains("journal")) {
    auto journal = member(doc, "", "journal", &Json::is_string, "a text");
    if (!journal) return std::unexpected(journal.error());
    record.Journal = (*journal)->get<std::string>();
  }
  if (doc.contains("report_records")) {
    auto records = member(doc, "", "report_records", &Json::is_string, "a text");
    if (!records) return std::unexpected(records.error());
    record.ReportRecords = (*records)->get<std::string>();
  }
  return record;
}

}  // namespace

Progress::Progress(ProgressSnapshot initial) : record_(std::move(initial)) {}

Progress::Progress(int64_t total, std::string startedAt)
    : Progress(ProgressSnapshot{
          .StartedAt = std::move(startedAt),
          .Total = total,
          .Completed = {},
          .Failed = {},
          .Stats = {},
          .Identity = std::nullopt,
          .Journal = {},
          .ReportRecords = {},
      }) {}

void Progress::setJournal(std::string name) {
  base::MutexLock lock(&mu_);
  record_.Journal = std::move(name);
}

// A started pair is recorded as failed with kNotFinished, so a save during its copy, or after a
// crash, lists it for redo; markCompleted removes the entry.
void Progress::markStarted(const std::string& name) { markFailed(name, std::string(kNotFinished)); }

// Completed is appended without a duplicate check. Errors is recomputed from Failed, so completing
// a failed pair lowers it.
void Progress::markCompleted(const std::string& name, int64_t copied, int64_t replaced) {
  base::MutexLock lock(&mu_);
  record_.Completed.push_back(name);
  record_.Failed.erase(name);
  record_.Stats.FilesCopied += copied;
  record_.Stats.Replacements += replaced;
  record_.Stats.Errors = static_cast<int64_t>(record_.Failed.size());
}

void Progress::markFailed(const std::string& name, const std::string& errorText) {
  base::MutexLock lock(&mu_);
  // A second failure of the same name replaces its text, so Errors stays the number of distinct
  // failed names.
  record_.Failed[name] = errorText;
  record_.Stats.Errors = static_cast<int64_t>(record_.Failed.size());
}

void Progress::setReportRecords(std::string path) {
  base::MutexLock lock(&mu_);
  record_.ReportRecords = std::move(path);
}

base::Status Progress::save(const std::string& path) {
  base::MutexLock lock(&mu_);
  // Serializing and writing both happen under the lock, so the file holds one consistent state;
  // marks wait until the disk work ends.
  return replaceFile(path, marshalIndent(record_));
}

base::Status saveRecord(const std::string& path, const ProgressSnapshot& record) {
  // This variant writes a record held outside any Progress object and takes no lock.
  return replaceFile(path, marshalIndent(record));
}

ProgressSnapshot Progress::snapshot() const {
  base::MutexLock lock(&mu_);
  // The copy is made under the lock, so the caller never sees a half-applied mark.
  return record_;
}

Progress newProgress(int64_t total, base::WallTime startedAt, RunIdentity identity) {
  return Progress(ProgressSnapshot{
      .StartedAt = base::FormatRfc3339Local(startedAt),
      .Total = total,
      .Completed = {},
      .Failed = {},
      .Stats = {},
      .Identity = std::move(identity),
  });
}

// Counts of copied files and replacements carry over, while only the start time and identity are
// replaced.
Progress resumedProgress(const ProgressSnapshot& earlier, const std::vector<std::string>& pairs,
                         base::WallTime startedAt, RunIdentity identity) {
  ProgressSnapshot record = earlier;
  record.StartedAt = base::FormatRfc3339Local(startedAt);
  record.Identity = std::move(identity);
  std::set<std::string> counted(record.Completed.begin(), record.Completed.end());
  for (const auto& [name, text] : record.Failed) counted.insert(name);
  counted.insert(pairs.begin(), pairs.end());
  // Total is the number of distinct names among earlier completed pairs, earlier failed pairs and
  // this run's pairs: completed {a}, failed {b} and pairs {b, c} give 3.
  record.Total = static_cast<int64_t>(counted.size());
  record.Stats.Errors = static_cast<int64_t>(record.Failed.size());
  return Progress(std::move(record));
}

base::Status CheckSameRun(const std::string& path, const RunIdentity& recorded,
                          const RunIdentity& current) {
  // Values are compared as their JSON renderings, which also makes the message quote them.
  const auto text = [](const std::string& value) {
    std::string json;
    base::AppendJsonString(json, value);
    return json;
  };
  const auto list = [](const std::vector<std::string>& values) {
    std::string json = "[";
    for (const std::string& value : values) {
      // A size above one means an element follows "[", so a separator goes first.
      if (json.size() > 1) json += ", ";
      base::AppendJsonString(json, value);
    }
    return json + "]";
  };
  constexpr std::string_view kOtherPlace =
      "pass the progress file that belongs to this bucket, prefix and map";
  struct Field {
    const char* key;
    std::string was;
    std::string now;
    std::string advice;
  };
  const Field fields[] = {
      {"bucket", text(recorded.Bucket), text(current.Bucket), std::string(kOtherPlace)},
      {"endpoint", text(recorded.Endpoint), text(current.Endpoint), std::string(kOtherPlace)},
      {"prefix", text(recorded.Prefix), text(current.Prefix), std::string(kOtherPlace)},
      {"id_map_sha256", text(recorded.IdMapSha256), text(current.IdMapSha256),
       std::string(kOtherPlace)},
      {"rewrite_also", list(recorded.RewriteAlso), list(current.RewriteAlso),
       "resume with the --rewrite-also of that run, or start a new run"},
      {"force", fmt::format("{}", recorded.Force), fmt::format("{}", current.Force),
       fmt::format("resume {} --force as that run was, or start a new run",
                   recorded.Force ? "with" : "without")},
      {"rewrite_folder_links", fmt::format("{}", recorded.RewriteFolderLinks),
       fmt::format("{}", current.RewriteFolderLinks),
       fmt::format("resume {} --rewrite-folder-links as that run was, or start a new run",
                   recorded.RewriteFolderLinks ? "with" : "without")},
  };
  // Only the first differing field in this order is reported; a changed bucket hides a changed
  // force flag.
  for (const Field& field : fields) {
    if (field.was == field.now) continue;
    return base::Fail(fmt::format(
        "progress file {} belongs to another run: its {} is {} where this run's is {}; {}",
        base::Quote(path), field.key, field.was, field.now, field.advice));
  }
  return {};
}

std::set<std::string> foldersToRedo(const ProgressSnapshot& record) {
  std::set<std::string> names;
  // In-flight pairs recorded by markStarted are redone along with real failures.
  for (const auto& [name, text] : record.Failed) names.insert(name);
  return names;
}

base::Result<ProgressSnapshot> readProgressFile(const std::string& path) {
  const std::string context = fmt::format("reading progress file {}", base::Quote(path));
  base::ReadFileFailure failure;
  base::Result<std::string> text = base::ReadFile(path, &failure);
  if (!text) {
    // The message names the path and the system error number's text.
    return base::Fail(fmt::format("{}: {}", context, base::ErrnoText(failure.error_number)));
  }
  base::Result<ProgressSnapshot> record = parseRecord(*text);
  if (!record) return base::FailWrap(context, record.error());
  return record;
}

base::Result<std::string> Progress::saveNew(const std::string& dir, base::WallTime startedAt) {
  const std::string stem = "batch_progress_" + base::FormatCompactLocal(startedAt);
  const auto fail = [&](const base::Error& cause) -> base::Result<std::string> {
    return base::FailWrap(fmt::format("saving progress file {}", base::Quote(stem + ".json")),
                          cause);
  };
  base::MutexLock lock(&mu_);
  // The record is written once, then offered under each candidate name.
  base::Result<std::string> tmp = writeTempFile(dir + "/" + stem, marshalIndent(record_));
  if (!tmp) return fail(tmp.error());
  // Names are tried as stem.json, stem_2.json, stem_3.json and on, until one is free.
  for (int n = 1;; ++n) {
    const std::string name = n == 1 ? stem + ".json" : fmt::format("{}_{}.json", stem, n);
    const int err = placeIfFree(*tmp, dir + "/" + name);
    if (err == EEXIST) continue;
    ::unlink(tmp->c_str());  // a link's second name, or what could not be placed
    if (err != 0) return fail(osError("create", dir + "/" + name, err));
    // The directory is synced so the new name survives a power cut.
    if (base::Status synced = syncDirectory(dir); !synced) return fail(synced.error());
    // Only the file name is returned, without `dir`.
    return name;
  }
}

}  // namespace run
