/*
 * Turns a copied or audited folder's outcome into a report::FolderRecord and wraps the checking
 * and writing of the HTML report. CheckReportFlag runs before anything is requested,
 * FolderRecordOf or AuditRecordOf builds one record per folder, and WriteRunReport writes all the
 * records at the end, turning a failure to write into a logged warning and a false result.
 */
#include "commands/report_steps.h"

#include "audit/report.h"
#include "base/log.h"

namespace commands {

base::Status CheckReportFlag(const std::string& path, bool execute) {
  // With no --report path there is no report, so there is nothing to check.
  if (path.empty()) return {};
  if (!execute) return base::Fail("--report needs --execute: a dry run reads no object");
  return report::CheckWritable(path);
}

report::FolderRecord FolderRecordOf(const folder::FolderName& source,
                                    const folder::FolderName& dest, std::string_view status,
                                    std::string reason, const s3ops::CopyStats* stats) {
  report::FolderRecord record{.source = source.Prefix(),
                              .dest = dest.Prefix(),
                              .course = source.CourseCode,
                              .status = std::string(status),
                              .reason = std::move(reason)};
  // Without stats, the record carries only the folders, the course, the status and the reason; its
  // counts and lists stay as the record type initialises them.
  if (stats == nullptr) return record;
  record.copied = stats->Copied;
  record.replaced = stats->Replaced;
  record.errors = stats->Errors;
  for (const auto& [key, link] : stats->Links) {
    // A link with no new ID had no entry in the map, so it is listed as needing attention rather
    // than as changed.
    if (link.New.empty()) {
      record.attention.push_back({key, link.Where, link.Old, "unmapped ID"});
    } else {
      record.changed.push_back({key, link.Where, link.Old, link.New});
    }
  }
  // An object copied without rewriting has no position or link to show, only the warning.
  for (const std::string& key : stats->NotRewritten) {
    record.attention.push_back(
        {key, "", "", "copied without rewriting: its links could not be read, old IDs may remain"});
  }
  for (const auto& [key, why] : stats->Failures) record.failed.push_back({key, why});
  return record;
}

report::FolderRecord AuditRecordOf(const folder::FolderName& folder,
                                   const audit::FolderAudit& done) {
  // dest is the previous folder's key when the audit compared against one, else the folder itself;
  // a failed audit with no error text of its own gets the reason "problems found".
  report::FolderRecord record{
      .source = folder.Prefix(),
      .dest = done.previous_key.empty() ? folder.Prefix() : done.previous_key,
      .course = folder.CourseCode,
      .status = std::string(done.Failed() ? report::kFailed : report::kAudited),
      .reason = done.error.empty() && done.Failed() ? "problems found" : done.error};
  // The copied column holds the number of objects the audit read.
  record.copied = done.objects_read;
  for (const audit::AuditedObject& object : done.objects) {
    if (!object.error.empty()) record.failed.push_back({object.key, object.error});
    for (const audit::Finding& link : object.links) {
      // Only links whose verdict audit::Notable accepts are listed.
      if (!audit::Notable(link.verdict.verdict)) continue;
      record.attention.push_back(
          {object.key, audit::PositionText(link.at), link.link, audit::VerdictText(link.verdict)});
    }
  }
  for (const audit::ComparedObject& compared : done.differences) {
    // kWhat is indexed by the comparison status, so its order has to match that status's
    // numbering.
    constexpr std::string_view kWhat[] = {"missing", "extra", "differs"};
    // When the entry has no key in this folder, its previous key names it.
    record.attention.push_back({compared.key.empty() ? compared.previous_key : compared.key, "", "",
                                std::string(kWhat[static_cast<size_t>(compared.status)])});
  }
  // errors counts the objects that could not be read, not the flagged links or differences.
  record.errors = static_cast<int64_t>(record.failed.size());
  return record;
}

bool WriteRunReport(const std::string& path, const report::RunInfo& run,
                    std::span<const report::FolderRecord> folders) {
  if (base::Status written = report::WriteReport(path, run, folders); !written) {
    base::LogWarning("{}", written.error().message());
    return false;
  }
  return true;
}

}  // namespace commands
