/*
 * Keeps a batch run's progress record behind a mutex and writes it out as indented JSON, built by
 * hand, through a temporary file that is renamed over the target. markCompleted and markFailed
 * update the record and its totals under mu_. save serialises the record and writes the file while
 * still holding the lock, so saves never interleave and each file shows one consistent state.
 * snapshot returns a copy taken under the same lock. newProgress stamps the start time as local
 * RFC 3339 text, and progressFileName names the file after that same moment.
 */
#include "commands/progress.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "base/file.h"
#include "base/quote.h"

namespace commands {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// Appends `s` as a JSON string that is also safe to embed in HTML and
// JavaScript: \" \\ \n \r \t, other control characters and < > & as \u00XX,
// U+2028/U+2029 escaped, each byte that is not valid UTF-8 as \ufffd.
void appendString(std::string& out, std::string_view s) {
  out += '"';
  size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      ++i;
      continue;
    }
    int length;
    const int cp = base::DecodeUtf8(s.substr(i), length);
    if (cp < 0) {
      out += "\\ufffd";
    } else if (cp == 0x2028 || cp == 0x2029) {
      // U+2028 and U+2029 are legal inside JSON strings but end a line in older JavaScript, which
      // is why they are escaped.
      out += cp == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      // A valid sequence is copied as its original bytes, not re-encoded.
      out.append(s.substr(i, length));
    }
    i += length;
  }
  out += '"';
}

// The record as a JSON document: two-space indentation, keys in field order,
// [] and {} for empty collections, no final line feed.
std::string marshalIndent(const ProgressSnapshot& p) {
  std::string out = "{\n  \"started_at\": ";
  appendString(out, p.StartedAt);
  out += fmt::format(",\n  \"total\": {},\n  \"completed\": ", p.Total);
  // An empty collection is written as [] or {} on the key's own line; otherwise each element gets
  // its own line, indented by four spaces.
  if (p.Completed.empty()) {
    out += "[]";
  } else {
    out += "[";
    for (size_t i = 0; i < p.Completed.size(); ++i) {
      out += i == 0 ? "\n    " : ",\n    ";
      appendString(out, p.Completed[i]);
    }
    out += "\n  ]";
  }
  out += ",\n  \"failed\": ";
  if (p.Failed.empty()) {
    out += "{}";
  } else {
    out += "{";
    bool first = true;
    // The failed entries are written in the container's iteration order, each as a name: text
    // pair.
    for (const auto& [name, text] : p.Failed) {
      out += first ? "\n    " : ",\n    ";
      first = false;
      appendString(out, name);
      out += ": ";
      appendString(out, text);
    }
    out += "\n  }";
  }
  // Doubled braces are literal braces in fmt; the stats object closes the document, with no final
  // line feed.
  out += fmt::format(
      ",\n  \"stats\": {{\n    \"files_copied\": {},\n    \"replacements\": {},\n    \"errors\": {}\n  }}\n}}",
      p.Stats.FilesCopied, p.Stats.Replacements, p.Stats.Errors);
  return out;
}

// The message reads operation, path, then the errno text; for a rename the operation already
// contains the temporary name, giving "rename TMP PATH: text".
base::Error osError(std::string_view op, std::string_view path, int err) {
  return base::Error(fmt::format("{} {}: {}", op, path, base::ErrnoText(err)));
}

// Writes `data` to a new temporary file beside `path` and renames it over
// `path`. The temporary file is removed on every failure.
base::Status replaceFile(const std::string& path, std::string_view data) {
  // mkostemp replaces the six X's in place, which is why tmp is passed as writable data; because
  // the file sits in the same directory as path, the final rename stays within one filesystem.
  std::string tmp = path + ".tmp-XXXXXX";
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(osError("open", tmp, errno));

  // Every failure after the file exists closes the descriptor and deletes the temporary file
  // before reporting.
  auto fail = [&](std::string_view op, int err) -> base::Status {
    ::close(fd);
    ::unlink(tmp.c_str());
    return std::unexpected(osError(op, tmp, err));
  };
  // mkostemp creates the file with mode 0600; setting 0644 gives the renamed file ordinary read
  // permissions.
  if (::fchmod(fd, 0644) != 0) return fail("chmod", errno);
  // write may store fewer bytes than asked, so the loop carries on from done, and an EINTR
  // interruption retries the same write.
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", errno);
    }
    done += static_cast<size_t>(n);
  }
  // The fsync comes before the rename, so that after a crash the name cannot point to data that
  // never reached the disk.
  if (::fsync(fd) != 0) return fail("sync", errno);
  // The descriptor is released here whatever the result, so only the file is removed; errno is
  // saved first because unlink may overwrite it.
  if (::close(fd) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(osError("close", tmp, err));
  }
  // rename replaces path in one step, so readers see either the whole old file or the whole new
  // one.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(osError("rename " + tmp, path, err));
  }
  return {};
}

}  // namespace

Progress::Progress(int64_t total, std::string startedAt)
    : record_{
          .StartedAt = std::move(startedAt),
          .Total = total,
          .Completed = {},
          .Failed = {},
          .Stats = {},
      } {}

// Adds the name and its counts to the totals; a name marked twice is listed twice.
void Progress::markCompleted(const std::string& name, int64_t copied, int64_t replaced) {
  base::MutexLock lock(&mu_);
  record_.Completed.push_back(name);
  record_.Stats.FilesCopied += copied;
  record_.Stats.Replacements += replaced;
}

void Progress::markFailed(const std::string& name, const std::string& errorText) {
  base::MutexLock lock(&mu_);
  record_.Failed[name] = errorText;
  record_.Stats.Errors += 1;
}

// The lock is held during the disk write, so markCompleted and markFailed wait until a save ends.
base::Status Progress::save(const std::string& path) {
  base::MutexLock lock(&mu_);
  return replaceFile(path, marshalIndent(record_));
}

// Returns a copy taken under the lock, so it can be read while workers are still marking.
ProgressSnapshot Progress::snapshot() const {
  base::MutexLock lock(&mu_);
  return record_;
}

Progress newProgress(int64_t total, base::WallTime startedAt) {
  return Progress(total, base::FormatRfc3339Local(startedAt));
}

// Uses the same start time as StartedAt, in its compact local form.
std::string progressFileName(base::WallTime startedAt) {
  return "batch_progress_" + base::FormatCompactLocal(startedAt) + ".json";
}

}  // namespace commands
