// One folder of an audit: reads every object that a copy would rewrite (same
// extensions, content encoding undone as the copy undoes it) and every other
// object that holds text (by extension, or by content type when the name has
// none; media is never downloaded), finds and
// judges its tutorial links, and, when asked, compares the folder key by key
// with last year's folder from listing data alone. Only reads the bucket.
//
// Objects are read one at a time on the calling thread; the audit command
// runs several folders at once, one per worker thread, through one shared
// Client and Classifier, and one memory budget (base/memory_budget.h). Each
// object is read into a hold of that budget sized for its stored bytes and
// what its scan holds beside them (a PDF's parsed structure, a container's
// inflated entry); the hold grows as the body arrives, decodes or inflates
// larger, and goes back as soon as the object's links are found. A hold that
// cannot grow is given back whole and the object read again once the larger
// hold is granted, so no one waits while holding budget. An object larger
// than the whole budget is read while nothing else holds any.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "audit/classify.h"
#include "audit/scan.h"
#include "base/memory_budget.h"
#include "replacer/folder_links.h"
#include "replacer/kinds.h"
#include "s3ops/client.h"

namespace audit {

// A text or PDF object with links, or one that could not be read.
struct AuditedObject {
  std::string key;
  std::vector<audit::Finding> links;
  std::string error;  // why it could not be read, decoded or parsed; empty if it was
};

// An object that differs from last year's folder.
struct ComparedObject {
  enum class Status { kMissing, kExtra, kDiffers };
  Status status;
  std::string key;           // the key in the audited folder
  std::string previous_key;  // the key in last year's folder
  int64_t size = -1;         // -1 where the object is absent
  int64_t previous_size = -1;
};

// "missing", "extra", "differs".
std::string_view StatusName(ComparedObject::Status status);

struct FolderAudit {
  std::string key;           // the folder key, "26X_01/"
  std::string previous_key;  // with a comparison: last year's folder key
  std::string error;         // the folder could not be listed: why

  int64_t objects_read = 0;
  std::vector<AuditedObject> objects;                    // in key order
  std::array<int64_t, audit::kVerdictCount> verdicts{};  // by audit::Verdict
  int64_t unreadable = 0;
  int64_t not_carried_old = 0;  // not-carried links whose ID is an old ID of the map

  bool compared = false;
  std::vector<ComparedObject> differences;  // by key
  int64_t missing = 0;
  int64_t extra = 0;
  int64_t differing = 0;

  int64_t Count(audit::Verdict verdict) const { return verdicts[static_cast<size_t>(verdict)]; }
  // Whether the folder makes the audit fail: an old, unreachable or
  // source-folder link, a
  // not-carried link with an old ID, an object or the folder not read, a
  // missing or differing object. Extra objects, chained links and other
  // not-carried links are reported only.
  bool Failed() const;
};

// Audits the folder under `folder_key`; with `previous_key` not empty, also
// compares it with that folder. Failures are recorded in the result. Links
// in the kinds of `carried` (what --rewrite-also gives a copy) are judged
// like those of the text and PDF files, not as not-carried. Every body read
// counts against `budget` (the command's is base::ProcessMemoryBudget()).
// With `folder_links`, links of text (and of carried containers' entries)
// into its folder are reported too, with the verdict "source-folder";
// relative ones resolve against the audited object's key.
FolderAudit AuditFolder(const s3ops::Client& client, const audit::Classifier& classifier,
                        const std::string& folder_key, const std::string& previous_key,
                        const replacer::KindSet& carried, base::MemoryBudget& budget,
                        const replacer::FolderLinkRule* folder_links = nullptr);

}  // namespace audit
