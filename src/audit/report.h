// How an audited folder is written out: as report lines for people, or as
// JSON Lines for scripts (one object per link, per compared object that is
// missing, extra or differs, per object or folder that could not be read,
// and one summary per folder). Keys and links from the bucket are printed
// with their control characters escaped.
//
// Pure formatting; the audit command calls it from its worker threads.
#pragma once

#include <ostream>
#include <string>

#include "audit/folder.h"

namespace audit {

// Whether a link with `verdict` needs attention: all but new, chained and
// no-id.
bool Notable(Verdict verdict);

// Where a link is: "line 3, column 14", "word/document.xml, line 2, column
// 9", "object 12".
std::string PositionText(const Position& at);

// A link's verdict as the report words it: "old (123)", "unreachable (12,
// backslash)", "not-carried (json, 123)".
std::string VerdictText(const Classified& c);

// The folder's section: its head, the summary line, then the links that need
// attention (every link with `verbose`) grouped by object, the objects not
// read, and the compared objects that differ.
void PrintFolderReport(std::ostream& out, const FolderAudit& folder, bool verbose);

// The folder's JSON Lines, each ending in a line feed.
std::string FolderJsonLines(const FolderAudit& folder);

}  // namespace audit
