/*
 * Renders the run's folder records as self-contained HTML report pages and writes them to disk.
 * Count totals the records, and a page is Head, RunHeader, Charts, FilterBox, one Section per
 * folder and Tail joined in that order. The head's Content-Security-Policy admits only the inline
 * style and script whose SHA-256 hashes CspHash computes from kStyle and kScript, the same
 * constants embedded in the page. RenderPage lists every changed link, and if that page is over
 * the cap it renders again with the links counted per object. WriteReport writes either one page
 * or, for a directory, a page per folder plus index.html, each through a temporary file renamed
 * into place, and CheckWritable applies the same directory-or-page test and probes that a file can
 * be made there.
 */
#include "report/html.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file.h"
#include "base/json_string.h"
#include "base/quote.h"

namespace report {
namespace {

// Embedded verbatim by Head and hashed into the policy there, so it can be edited freely but only
// as this one constant. The .st- classes are the hyphenated statuses that ClassName produces.
constexpr std::string_view kStyle =
    "body{font:14px/1.4 system-ui,sans-serif;margin:1.5em;color:#222}"
    "h1{font-size:1.4em}table{border-collapse:collapse;margin:.5em 0 1em}"
    "th,td{border:1px solid #ccc;padding:2px 6px;text-align:left;vertical-align:top}"
    "td.a{font-family:monospace;word-break:break-all}mark{background:#fd5}"
    "section.folder{border-top:1px solid #ddd;padding:.3em 0}summary{cursor:pointer}"
    ".st{display:inline-block;min-width:7em;font-weight:bold}"
    ".st-completed{color:#060}.st-failed,.st-not-finished{color:#b00}"
    ".st-skipped,.st-earlier-run{color:#666}.stopped{background:#fee;border:1px solid #b00;"
    "padding:.5em}.charts svg{margin:0 1em 1em 0}dl.run{display:grid;"
    "grid-template-columns:max-content auto;gap:0 1em}dd{margin:0}";

// Shows the filter box and narrows folders and rows to those whose text
// holds what is typed; a folder whose heading matches shows all its rows,
// and a table with no row left is hidden.
constexpr std::string_view kScript =
    "const f=document.getElementById('filter');f.hidden=false;"
    "const q=f.querySelector('input');"
    "q.addEventListener('input',()=>{const t=q.value.toLowerCase();"
    "for(const s of document.querySelectorAll('section.folder')){"
    "const h=s.querySelector('summary').textContent.toLowerCase().includes(t);let n=0;"
    "for(const r of s.querySelectorAll('tbody tr')){"
    "const m=h||r.textContent.toLowerCase().includes(t);r.hidden=!m;if(m)n++;}"
    "for(const b of s.querySelectorAll('table')){"
    "b.hidden=![...b.querySelectorAll('tbody tr')].some(r=>!r.hidden);}"
    "s.hidden=!(h||n>0);if(t&&!h&&n>0)s.querySelector('details').open=true;}});";

// Groups digits in threes from the right: for 1234567 the digit string has 7 characters, so commas
// go before index 1 and index 4, giving "1,234,567"; the sign is put back in front.
std::string Number(int64_t n) {
  std::string digits = std::to_string(n < 0 ? -n : n);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

// Only exactly 1 takes the singular, so 0 reads "0 links changed".
std::string Plural(int64_t n, std::string_view one, std::string_view many) {
  return fmt::format("{} {}", Number(n), n == 1 ? one : many);
}

// A status with spaces becomes a CSS class suffix by hyphenating it.
std::string ClassName(std::string_view status) {
  std::string name(status);
  std::ranges::replace(name, ' ', '-');
  return name;
}

// The run's totals, from the folders' records alone.
struct Totals {
  // The status counters compare one field, so each folder adds to at most one of them; folders
  // counts every record, and changed, attention and failed_objects sum the sizes of each folder's
  // lists.
  int64_t folders = 0, completed = 0, earlier = 0, failed = 0, skipped = 0, not_finished = 0,
          audited = 0, changed = 0, attention = 0, failed_objects = 0, copied = 0, replaced = 0;
};

Totals Count(std::span<const FolderRecord> folders) {
  Totals t;
  for (const FolderRecord& f : folders) {
    ++t.folders;
    if (f.status == kCompleted) ++t.completed;
    if (f.status == kEarlierRun) ++t.earlier;
    if (f.status == kFailed) ++t.failed;
    if (f.status == kSkipped) ++t.skipped;
    if (f.status == kNotFinished) ++t.not_finished;
    if (f.status == kAudited) ++t.audited;
    t.changed += static_cast<int64_t>(f.changed.size());
    t.attention += static_cast<int64_t>(f.attention.size());
    t.failed_objects += static_cast<int64_t>(f.failed.size());
    t.copied += f.copied;
    t.replaced += f.replaced;
  }
  return t;
}

// "1,850 folders carried, 3 failed, 12 links still lead to old lessons".
std::string Outcome(const Totals& t) {
  std::vector<std::string> parts;
  // An audit run leads with the audited count and leaves out links changed; otherwise "carried"
  // counts completed plus earlier-run folders.
  if (t.audited > 0) {
    parts.push_back(Plural(t.audited, "folder audited", "folders audited"));
  } else {
    parts.push_back(Plural(t.completed + t.earlier, "folder carried", "folders carried"));
  }
  // Earlier-run folders are already in the carried count, so 1,840 completed and 10 earlier read
  // "1,850 folders carried, 10 by an earlier run".
  if (t.earlier > 0) parts.push_back(fmt::format("{} by an earlier run", Number(t.earlier)));
  if (t.failed > 0) parts.push_back(fmt::format("{} failed", Number(t.failed)));
  if (t.not_finished > 0) parts.push_back(fmt::format("{} not finished", Number(t.not_finished)));
  if (t.skipped > 0) parts.push_back(fmt::format("{} skipped", Number(t.skipped)));
  if (t.audited == 0) {
    parts.push_back(Plural(t.changed, "link changed", "links changed"));
  }
  // The attention clause is always added, even at zero, so the sentence always ends with it.
  parts.push_back(
      t.attention == 1
          ? "1 link still leads to an old lesson or needs a look"
          : fmt::format("{} links still lead to old lessons or need a look", Number(t.attention)));
  std::string sentence;
  // Parts joined by ", "; RunHeader adds the final full stop.
  for (size_t i = 0; i < parts.size(); ++i) sentence += (i == 0 ? "" : ", ") + parts[i];
  return sentence;
}

// The totals as JSON inside the page, for tools that read the page.
std::string SummaryJson(const RunInfo& run, const Totals& t) {
  // The command goes through AppendJsonString; the counts are written as plain integers, without
  // Number's commas, so the JSON stays valid. The closing "}}}" is one value placeholder plus an
  // escaped literal brace.
  std::string out = "{\"command\":";
  base::AppendJsonString(out, run.command);
  out += fmt::format(
      ",\"folders\":{},\"completed\":{},\"earlier_run\":{},\"failed\":{},\"skipped\":{},"
      "\"not_finished\":{},\"audited\":{},\"changed_links\":{},\"attention_links\":{},"
      "\"failed_objects\":{},\"copied\":{},\"replaced\":{}}}",
      t.folders, t.completed, t.earlier, t.failed, t.skipped, t.not_finished, t.audited, t.changed,
      t.attention, t.failed_objects, t.copied, t.replaced);
  return out;
}

// The policy blocks every source by default and admits only the page's own style and script by
// hash, so the page loads nothing from elsewhere; the title is escaped because it can hold a
// folder name.
std::string Head(std::string_view title) {
  return fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src '{}'; script-src '{}'; base-uri 'none'; form-action 'none'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width\">\n"
      "<title>{}</title>\n<style>{}</style></head>\n<body>\n",
      CspHash(kStyle), CspHash(kScript), EscapeHtml(title), kStyle);
}

// The script comes last so that document.getElementById('filter') finds the filter box already
// parsed.
std::string Tail(const RunInfo& run, const Totals& totals) {
  return fmt::format(
      "<script type=\"application/json\" id=\"summary\">{}</script>\n<script>{}</script>\n"
      "</body></html>\n",
      SummaryJson(run, totals), kScript);
}

std::string RunHeader(const RunInfo& run, const Totals& totals) {
  std::string out = "<h1>Carry-over report</h1>\n";
  // The stopped notice appears only when the run recorded why it stopped.
  if (!run.stopped.empty()) {
    out += fmt::format("<p class=\"stopped\" id=\"stopped\">{}</p>\n", EscapeHtml(run.stopped));
  }
  out += fmt::format("<p class=\"outcome\" id=\"outcome\">{}.</p>\n", EscapeHtml(Outcome(totals)));
  out += "<dl class=\"run\">";
  const auto row = [&out](std::string_view name, std::string_view value) {
    // Labels are literals and go in unescaped; only values are escaped.
    out += fmt::format("<dt>{}</dt><dd>{}</dd>", name, EscapeHtml(value));
  };
  row("Command", run.command);
  row("Bucket", run.bucket);
  row("Folder or prefix", run.scope);
  row("ID map", fmt::format("{} ({} mappings)", run.map_path, Number(run.mappings)));
  row("Started", run.started);
  row("Duration", fmt::format("{:.1f} s", run.seconds));
  row("Version", run.version);
  out += "</dl>\n";
  return out;
}

// One small chart per course code: how many of its folders were carried,
// rewritten, failed and skipped; each bar links to its first such folder.
std::string Charts(std::span<const FolderRecord> folders,
                   const std::function<std::string(size_t)>& link_to) {
  // count is how many folders fall in the bar; first is the index of the earliest such folder in
  // `folders`, used for the bar's link.
  struct Bar {
    int64_t count = 0;
    std::optional<size_t> first;
  };
  // std::map keeps the charts sorted by course code; folders with an empty code share one chart.
  std::map<std::string, std::array<Bar, 4>> courses;
  for (size_t i = 0; i < folders.size(); ++i) {
    const FolderRecord& f = folders[i];
    std::array<Bar, 4>& bars = courses[f.course];
    const auto add = [&](size_t which) {
      ++bars[which].count;
      if (!bars[which].first) bars[which].first = i;
    };
    // A folder can add to more than one bar: a completed folder with replaced objects counts as
    // both carried and rewritten.
    if (f.status == kCompleted || f.status == kEarlierRun || f.status == kAudited) add(0);
    if (f.replaced > 0) add(1);
    if (f.status == kFailed || f.status == kNotFinished) add(2);
    if (f.status == kSkipped) add(3);
  }
  constexpr std::array<std::string_view, 4> kNames = {"carried", "rewritten", "failed", "skipped"};
  constexpr std::array<std::string_view, 4> kColours = {"#2a7", "#37c", "#c33", "#999"};
  std::string out = "<div class=\"charts\">";
  for (const auto& [course, bars] : courses) {
    // Starting at 1 avoids dividing by zero when every bar is empty; the largest bar is 120 units
    // wide, so counts 40, 10, 0, 0 give widths 120, 30, 0, 0.
    int64_t most = 1;
    for (const Bar& bar : bars) most = std::max(most, bar.count);
    out += fmt::format(
        "<svg width=\"260\" height=\"98\" viewBox=\"0 0 260 98\" role=\"img\" "
        "aria-label=\"{0}\"><text x=\"0\" y=\"12\" font-size=\"12\" "
        "font-weight=\"bold\">{0}</text>",
        EscapeHtml(course.empty() ? "(no course code)" : course));
    for (size_t b = 0; b < bars.size(); ++b) {
      // Bars sit 19 units apart at y 20, 39, 58 and 77, and the last one ends at 90, inside the
      // 98-unit height.
      const int y = 20 + static_cast<int>(b) * 19;
      const int width = static_cast<int>(120 * bars[b].count / most);
      std::string bar = fmt::format(
          "<text x=\"0\" y=\"{}\" font-size=\"11\">{}</text><rect x=\"70\" y=\"{}\" width=\"{}\" "
          "height=\"13\" fill=\"{}\"/><text x=\"{}\" y=\"{}\" font-size=\"11\">{}</text>",
          y + 11, kNames[b], y, width, kColours[b], 74 + width, y + 11, Number(bars[b].count));
      if (bars[b].first) {
        // link_to receives the folder index, so the same chart links to in-page anchors or to
        // separate folder pages.
        bar = fmt::format("<a href=\"{}\">{}</a>", EscapeHtml(link_to(*bars[b].first)), bar);
      }
      out += bar;
    }
    out += "</svg>";
  }
  out += "</div>\n";
  return out;
}

// Hidden until kScript unhides it, so a browser without scripts shows no filter that cannot work.
std::string FilterBox() {
  return "<div id=\"filter\" hidden><label>Filter: <input type=\"search\" "
         "placeholder=\"folder, object or address\"></label></div>\n";
}

// An address with the part that differs from `other` marked, whole digit
// runs at its ends.
std::string Marked(std::string_view text, std::string_view other) {
  // head is the length of the common prefix of the two addresses.
  size_t head = 0;
  while (head < text.size() && head < other.size() && text[head] == other[head]) ++head;
  size_t tail = 0;
  // tail is the common suffix, bounded so it never overlaps the prefix.
  while (tail < text.size() - head && tail < other.size() - head &&
         text[text.size() - 1 - tail] == other[other.size() - 1 - tail]) {
    ++tail;
  }
  // The whole ID is marked, not only its digits that changed ("7<mark>8</mark>").
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  // Only when the addresses differ, the marked span is widened over digits at both ends. For
  // "lesson/178/x" against "lesson/188/x", head 8 and tail 3 mark "7"; widening moves head to 7
  // and tail to 2, marking "178". Equal addresses yield an empty mark.
  if (head < text.size() - tail || head < other.size() - tail) {
    while (head > 0 && digit(text[head - 1])) --head;
    while (tail > 0 && digit(text[text.size() - tail])) --tail;
  }
  return fmt::format("{}<mark>{}</mark>{}", EscapeHtml(text.substr(0, head)),
                     EscapeHtml(text.substr(head, text.size() - head - tail)),
                     EscapeHtml(text.substr(text.size() - tail)));
}

// The folder prefix is dropped only when the key is longer than it, so with folder "a/b/" the key
// "a/b/c.html" shows as "c.html" and a key equal to the folder stays whole.
std::string Relative(std::string_view key, std::string_view folder) {
  return std::string(
      key.starts_with(folder) && key.size() > folder.size() ? key.substr(folder.size()) : key);
}

// With `counted`, the changed links are counted per object instead of listed.
std::string Section(const FolderRecord& f, size_t index, bool open, bool counted) {
  // The id f-{index} is the anchor that RenderPageOf's chart links point at; `open` adds the
  // details element's open attribute.
  std::string out = fmt::format(
      "<section class=\"folder\" id=\"f-{}\" data-status=\"{}\">\n<details{}><summary>"
      "<span class=\"st st-{}\">{}</span> {} &#8594; {} <span class=\"counts\">copied {}, "
      "rewritten {}, errors {}, {}, {}</span></summary>\n",
      index, EscapeHtml(f.status), open ? " open" : "", EscapeHtml(ClassName(f.status)),
      EscapeHtml(f.status), EscapeHtml(f.source), EscapeHtml(f.dest), Number(f.copied),
      Number(f.replaced), Number(f.errors),
      Plural(static_cast<int64_t>(f.changed.size()), "link changed", "links changed"),
      Plural(static_cast<int64_t>(f.attention.size()), "needs a look", "need a look"));
  if (!f.reason.empty()) {
    out += fmt::format("<p class=\"reason\">{}</p>\n", EscapeHtml(f.reason));
  }
  if (!f.changed.empty() && counted) {
    out +=
        "<table class=\"changed\"><caption>Links changed, counted per object</caption><thead>"
        "<tr><th>Object</th><th>Links changed</th></tr></thead><tbody>\n";
    // Keys are views into f's strings, valid while f lives; the map gives one row per object,
    // sorted by key.
    std::map<std::string_view, int64_t> per_object;
    for (const ChangedLink& c : f.changed) ++per_object[c.object];
    for (const auto& [object, count] : per_object) {
      out += fmt::format("<tr><td>{}</td><td>{}</td></tr>\n",
                         EscapeHtml(Relative(object, f.source)), Number(count));
    }
    out += "</tbody></table>\n";
  } else if (!f.changed.empty()) {
    out +=
        "<table class=\"changed\"><caption>Links changed</caption><thead><tr><th>Object</th>"
        "<th>Where</th><th>Old address</th><th>New address</th></tr></thead><tbody>\n";
    // Each address is marked against the other, so both columns highlight the same changed ID.
    for (const ChangedLink& c : f.changed) {
      out += fmt::format(
          "<tr><td>{}</td><td>{}</td><td class=\"a old\">{}</td><td class=\"a new\">{}</td>"
          "</tr>\n",
          EscapeHtml(Relative(c.object, f.source)), EscapeHtml(c.where),
          Marked(c.old_text, c.new_text), Marked(c.new_text, c.old_text));
    }
    out += "</tbody></table>\n";
  }
  if (!f.attention.empty()) {
    out +=
        "<table class=\"attention\"><caption>Links that need attention</caption><thead><tr>"
        "<th>Object</th><th>Where</th><th>Address</th><th>Why</th></tr></thead><tbody>\n";
    for (const AttentionLink& a : f.attention) {
      out += fmt::format("<tr><td>{}</td><td>{}</td><td class=\"a\">{}</td><td>{}</td></tr>\n",
                         EscapeHtml(Relative(a.object, f.source)), EscapeHtml(a.where),
                         EscapeHtml(a.text), EscapeHtml(a.why));
    }
    out += "</tbody></table>\n";
  }
  if (!f.failed.empty()) {
    out +=
        "<table class=\"failed\"><caption>Failed objects</caption><thead><tr><th>Object</th>"
        "<th>Reason</th></tr></thead><tbody>\n";
    for (const FailedObject& o : f.failed) {
      out += fmt::format("<tr><td>{}</td><td>{}</td></tr>\n",
                         EscapeHtml(Relative(o.object, f.source)), EscapeHtml(o.reason));
    }
    out += "</tbody></table>\n";
  }
  out += "</details></section>\n";
  return out;
}

// Writes `content` to `path` through a temporary file beside it.
base::Status WriteFileAtomically(const std::string& path, std::string_view content) {
  // mkstemp fills in the X's in place; the temporary file sits beside the target so the rename
  // replaces the target in one step within one file system.
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return base::Fail(base::ErrnoText(errno));
  size_t done = 0;
  int error = 0;
  while (done < content.size()) {
    const ssize_t n = write(fd, content.data() + done, content.size() - done);
    // A write interrupted by a signal is retried; a short write continues from `done`.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = errno;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // mkstemp creates the file readable only by its owner; 0644 lets others read the page.
  if (error == 0 && fchmod(fd, 0644) != 0) error = errno;
  // Content reaches the disk before the rename makes it visible under the final name.
  if (error == 0 && fsync(fd) != 0) error = errno;
  // close runs even after an earlier error so the descriptor is always released, and only the
  // first error is kept.
  if (close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    // On any failure the temporary file is removed and the existing target is left as it was.
    unlink(temp.c_str());
    return base::Fail(base::ErrnoText(error));
  }
  return {};
}

// Fails unless a file can be made in `dir`.
base::Status CanWriteIn(const std::string& dir) {
  // An empty directory, as parent_path gives for a bare file name, means the current directory;
  // the probe file is removed at once.
  std::string probe = (dir.empty() ? std::string(".") : dir) + "/.report-check.XXXXXX";
  const int fd = mkstemp(probe.data());
  if (fd < 0) return base::Fail(base::ErrnoText(errno));
  close(fd);
  unlink(probe.c_str());
  return {};
}

}  // namespace

std::string EscapeHtml(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    int length = 1;
    // Bytes are read one code point at a time; a negative result is replaced by U+FFFD in UTF-8,
    // and `length` bytes are skipped either way.
    const int code_point = base::DecodeUtf8(text, length);
    if (code_point < 0) {
      out += "\xEF\xBF\xBD";
    } else if (length > 1) {
      // Multi-byte code points are copied unchanged; only single bytes can be HTML-special.
      out += text.substr(0, static_cast<size_t>(length));
    } else {
      // Escaping both quote kinds makes the output usable in text and in single- or double-quoted
      // attributes; NUL also becomes U+FFFD.
      switch (text[0]) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        case '\'':
          out += "&#39;";
          break;
        case '\0':
          out += "\xEF\xBF\xBD";
          break;
        default:
          out += text[0];
      }
    }
    text.remove_prefix(static_cast<size_t>(length));
  }
  return out;
}

std::string ScriptString(std::string_view text) {
  // AppendJsonString writes < > & as \u00XX, so "</" and "<!--" cannot
  // appear, and escapes U+2028 and U+2029.
  std::string out;
  base::AppendJsonString(out, text);
  return out;
}

std::string CspHash(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  // Base64 of 32 bytes takes 4 * 11 = 44 characters, plus the terminating NUL that EVP_EncodeBlock
  // writes.
  unsigned char encoded[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  EVP_EncodeBlock(encoded, digest, SHA256_DIGEST_LENGTH);
  return fmt::format("sha256-{}", reinterpret_cast<const char*>(encoded));
}

std::string_view PageStyle() { return kStyle; }
std::string_view PageScript() { return kScript; }

namespace {

std::string RenderPageOf(const RunInfo& run, std::span<const FolderRecord> folders,
                         std::string_view index, bool counted) {
  const Totals totals = Count(folders);
  // A one-folder page names its destination in the title.
  std::string out = Head(folders.size() == 1 ? "Carry-over report: " + folders.front().dest
                                             : std::string("Carry-over report"));
  // Per-folder pages get a link back to the run's index; a single-page report passes no index and
  // gets none.
  if (!index.empty()) {
    out += fmt::format("<p><a href=\"{}\">All folders of this run</a></p>\n", EscapeHtml(index));
  }
  out += RunHeader(run, totals);
  if (counted) {
    // Integer division gives whole megabytes in the notice.
    out += fmt::format(
        "<p class=\"stopped\" id=\"counted\">To keep this page under {} MB, the links changed "
        "are counted per object, not listed; every link that needs attention and every failure "
        "is listed in full. Write the report with --report DIR/ for a page per folder with every "
        "changed link.</p>\n",
        kSinglePageCap / 1'000'000);
  }
  out += Charts(folders, [](size_t i) { return fmt::format("#f-{}", i); });
  out += FilterBox();
  for (size_t i = 0; i < folders.size(); ++i) {
    // Details start open on a one-folder page and for folders that need attention; the others
    // start folded.
    out += Section(folders[i], i, folders.size() == 1 || folders[i].NeedsAttention(), counted);
  }
  out += Tail(run, totals);
  return out;
}

}  // namespace

std::string RenderPage(const RunInfo& run, std::span<const FolderRecord> folders,
                       std::string_view index, size_t size_cap) {
  // The full listing is tried first and returned if it fits within size_cap; the counted page is
  // returned as is, even if it is still over the cap.
  std::string page = RenderPageOf(run, folders, index, /*counted=*/false);
  if (page.size() <= size_cap) return page;
  return RenderPageOf(run, folders, index, /*counted=*/true);
}

std::string RenderIndex(const RunInfo& run, std::span<const FolderRecord> folders) {
  const Totals totals = Count(folders);
  std::string out = Head("Carry-over report");
  out += RunHeader(run, totals);
  // Chart bars link to the folder pages by the same names WriteReport gives those files.
  out += Charts(folders, [&](size_t i) { return FolderPageName(folders[i]); });
  out += FilterBox();
  out +=
      "<section class=\"folder\"><details open><summary>Folders</summary><table><thead><tr>"
      "<th>Folder</th><th>Status</th><th>Copied</th><th>Rewritten</th><th>Links changed</th>"
      "<th>Need a look</th><th>Failed objects</th></tr></thead><tbody>\n";
  for (const FolderRecord& f : folders) {
    out += fmt::format(
        "<tr><td><a href=\"{}\">{} &#8594; {}</a></td><td class=\"st st-{}\">{}</td><td>{}</td>"
        "<td>{}</td><td>{}</td><td>{}</td><td>{}</td></tr>\n",
        EscapeHtml(FolderPageName(f)), EscapeHtml(f.source), EscapeHtml(f.dest),
        EscapeHtml(ClassName(f.status)), EscapeHtml(f.status), Number(f.copied), Number(f.replaced),
        Number(static_cast<int64_t>(f.changed.size())),
        Number(static_cast<int64_t>(f.attention.size())),
        Number(static_cast<int64_t>(f.failed.size())));
  }
  out += "</tbody></table></details></section>\n";
  out += Tail(run, totals);
  return out;
}

std::string FolderPageName(const FolderRecord& folder) {
  // Trailing slashes are dropped and every character other than a letter, digit, '-' or '_'
  // becomes '_': "Course 101/Week 2/" gives "Course_101_Week_2.html".
  std::string_view name = folder.dest;
  while (name.ends_with('/')) name.remove_suffix(1);
  std::string page;
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_';
    page += plain ? c : '_';
  }
  // An empty name or "index" gets a leading '_', so no folder page is written as index.html.
  if (page.empty() || page == "index") page = "_" + page;
  return page + ".html";
}

bool IsReportDirectory(const std::string& path) {
  std::error_code ignored;
  // A trailing slash means a directory even before it exists; an error from is_directory counts as
  // not a directory.
  return path.ends_with('/') || std::filesystem::is_directory(path, ignored);
}

base::Status CheckWritable(const std::string& path) {
  const auto fail = [&path](std::string_view why) {
    return base::Fail(fmt::format("--report {}: {}", base::Quote(path), why));
  };
  // In directory mode the directory is made now, so the later write finds it.
  if (IsReportDirectory(path)) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return fail(fmt::format("cannot make the directory: {}", error.message()));
    if (base::Status writable = CanWriteIn(path); !writable) {
      return fail(fmt::format("cannot write in the directory: {}", writable.error().message()));
    }
    return {};
  }
  if (!path.ends_with(".html")) {
    return fail("name a page ending in .html or a directory ending in /");
  }
  const std::string dir = std::filesystem::path(path).parent_path().string();
  if (base::Status writable = CanWriteIn(dir); !writable) {
    return fail(fmt::format("cannot write in its directory: {}", writable.error().message()));
  }
  return {};
}

base::Status WriteReport(const std::string& path, const RunInfo& run,
                         std::span<const FolderRecord> folders) {
  const auto fail = [&path](const base::Error& error) {
    return base::Fail(fmt::format("writing report {}: {}", base::Quote(path), error.message()));
  };
  if (!IsReportDirectory(path)) {
    if (base::Status written = WriteFileAtomically(path, RenderPage(run, folders)); !written) {
      return fail(written.error());
    }
    return {};
  }
  std::error_code error;
  std::filesystem::create_directories(path, error);
  const std::string dir = path.ends_with('/') ? path : path + "/";
  for (size_t i = 0; i < folders.size(); ++i) {
    // Each folder page is rendered from a one-element span, so its totals and charts cover that
    // folder alone; the first failed write stops the loop.
    if (base::Status written = WriteFileAtomically(
            dir + FolderPageName(folders[i]), RenderPage(run, folders.subspan(i, 1), "index.html"));
        !written) {
      return fail(written.error());
    }
  }
  // The index is written last, after every folder page it links to.
  if (base::Status written = WriteFileAtomically(dir + "index.html", RenderIndex(run, folders));
      !written) {
    return fail(written.error());
  }
  return {};
}

}  // namespace report
