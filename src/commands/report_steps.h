// The HTML report's steps that copy and batch share: checking --report
// before anything is requested, the record of one folder's outcome, and
// writing the pages at the end, a failure to write them being a warning.
//
// Pure but for WriteRunReport, which writes the pages and logs; safe to call
// from any thread.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "audit/folder.h"
#include "base/error.h"
#include "folder/parser.h"
#include "report/html.h"
#include "report/record.h"
#include "s3ops/copy_folder.h"

namespace commands {

// Fails when --report is given without --execute (a dry run reads no
// object) or names a place no report can be written.
base::Status CheckReportFlag(const std::string& path, bool execute);

// The record of a folder with `status` and `reason`, with the counts, links
// and failed objects of `stats` where the copy got that far.
report::FolderRecord FolderRecordOf(const folder::FolderName& source,
                                    const folder::FolderName& dest, std::string_view status,
                                    std::string reason, const s3ops::CopyStats* stats);

// The record of an audited folder: "audited", or "failed" with the reason
// when it has problems; its links that need attention with their verdicts,
// and with a comparison its missing, extra and differing objects.
report::FolderRecord AuditRecordOf(const folder::FolderName& folder,
                                   const audit::FolderAudit& done);

// Writes the pages; a failure is logged as a warning and returns false.
bool WriteRunReport(const std::string& path, const report::RunInfo& run,
                    std::span<const report::FolderRecord> folders);

}  // namespace commands
