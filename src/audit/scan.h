// Finds and judges every tutorial link in the content of one object, as the
// copy would see it (content encoding already undone):
//
// - text (HTML, CSS, JS, XML): every link the rewriter's scanner finds, at
//   its line and column; in text the copy does not rewrite, the same links
//   with the verdict "not-carried";
// - PDF: every link a reader would follow (the URI of each link action,
//   wherever the file stores it: plain objects, object streams, encrypted or
//   hex strings), and every raw link the copy would rewrite in the file's
//   bytes, each at the number of the object that holds it. A raw link that
//   is the same text as a URI of its object is listed once. Bytes of object
//   versions that an incremental update replaced are not searched: a reader
//   never sees them (a carried-over file keeps them).
//
// Pure functions over bytes; safe to call from many threads at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audit/classify.h"
#include "replacer/folder_links.h"

namespace audit {

struct Position {
  bool pdf = false;
  int64_t line = 0;    // text: 1-based
  int64_t column = 0;  // text: 1-based, in bytes
  int object = 0;      // PDF: the object number; 0 for bytes outside every object
  std::string entry;   // in a ZIP container: the entry that holds the link
};

struct Finding {
  Position at;
  std::string link;  // the link as written (for a URI, as the reader decodes it)
  Classified verdict;
};

// In order of position.
std::vector<Finding> ScanText(std::string_view content, const Classifier& classifier);

// The links of text the copy carries over without rewriting (JSON, SVG,
// captions, notes), found as in ScanText, each with the verdict
// "not-carried", the object's `kind` and the ID it carries, if any.
std::vector<Finding> ScanNotCarried(std::string_view content, std::string_view kind,
                                    const Classifier& classifier);

struct PdfScan {
  std::vector<Finding> links;  // by object number, URIs before raw links
  // Why the file's structure could not be read, so that links only a reader
  // decodes went unchecked (the raw links are still listed); empty when read.
  std::string error;
};

PdfScan ScanPdf(std::string_view pdf, const Classifier& classifier);

// The links of text that lead into `rule.folder` (see
// replacer/folder_links.h), relative ones resolved against `page_key`, each
// with the verdict "source-folder", merged into `found` (in order of
// position, as ScanText gives it).
void AddFolderLinks(std::string_view content, std::string_view page_key,
                    const replacer::FolderLinkRule& rule, std::vector<Finding>& found);

}  // namespace audit
