// The carry-over report's HTML: escaping for each place data sits in a page,
// the page itself (run header, a bar chart per course code, one collapsible
// section per folder with its changed links, links that need attention and
// failed objects, and a filter box), and writing the pages of a run: one
// file, or a directory with an index and one page per folder.
//
// A page loads nothing: its Content-Security-Policy allows no source but its
// own inline style and script, named by their SHA-256 hashes. Everything
// from outside (keys, link text, reasons, arguments) is escaped for its
// place, and addresses are shown as text, never as links. Without script
// the page shows everything, sections collapsed.
//
// Pure functions but for WriteReport and CheckWritable, which touch only the
// paths they are given; all are safe to call from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "report/record.h"

namespace report {

// `text` for an HTML text node or a quoted attribute value: & < > " ' as
// character references; bytes that are not UTF-8 become U+FFFD.
std::string EscapeHtml(std::string_view text);

// `text` as a JSON string that may sit inside a <script> element: "</"
// cannot close it, and U+2028/U+2029 and < > & are escaped.
std::string ScriptString(std::string_view text);

// "sha256-<base64>" of `text`, as a Content-Security-Policy names it.
std::string CspHash(std::string_view text);

// What the top of every page says about the run.
struct RunInfo {
  std::string command;  // the arguments as given, joined by spaces
  std::string bucket;
  std::string scope;  // the folder or prefix
  std::string map_path;
  int64_t mappings = 0;
  std::string started;  // RFC 3339
  double seconds = 0;   // how long it ran
  std::string version;
  // Why the report may be incomplete ("Stopped by SIGINT ..."); empty for a
  // run that ran to its end.
  std::string stopped;
};

// The inline style and script of every page, whose hashes the page's
// policy names.
std::string_view PageStyle();
std::string_view PageScript();

// The most a single page may grow to with every changed link listed.
inline constexpr size_t kSinglePageCap = 40'000'000;

// A page of `folders`. `index`, when not empty, is the file name of the
// index page the page links back to. A page that would be larger than
// `size_cap` bytes counts the changed links per object instead of listing
// them, and says so at its top (links that need attention and failures are
// always listed).
std::string RenderPage(const RunInfo& run, std::span<const FolderRecord> folders,
                       std::string_view index = {}, size_t size_cap = kSinglePageCap);

// A directory's index: the run header and chart, and one row per folder
// linking to its page.
std::string RenderIndex(const RunInfo& run, std::span<const FolderRecord> folders);

// The page name of a folder in a report directory: its destination folder
// name with ".html" ("26X_01.html"); bytes other than letters, digits, "-"
// and "_" become "_".
std::string FolderPageName(const FolderRecord& folder);

// Whether `path` names a report directory (it ends in "/" or is an existing
// directory) rather than one page (it ends in ".html").
bool IsReportDirectory(const std::string& path);

// Fails unless the report can be written at `path`: a page ending in
// ".html" in a writable directory, or a directory that exists (or can be
// made) and is writable. Makes the directory. Fails with "--report %q: ...".
base::Status CheckWritable(const std::string& path);

// Writes the pages of `folders` at `path`, each through a temporary file
// renamed into place. Fails with "writing report %q: ...".
base::Status WriteReport(const std::string& path, const RunInfo& run,
                         std::span<const FolderRecord> folders);

}  // namespace report
