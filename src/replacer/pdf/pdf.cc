#include "replacer/pdf/pdf.h"

#include <algorithm>
#include <deque>
#include <vector>

#include <fmt/format.h>

#include "base/log.h"
#include "replacer/links.h"
#include "replacer/pdf/offsets.h"
#include "replacer/pdf/passes.h"
#include "replacer/pdf/structure.h"
#include "replacer/pdf/update.h"
#include "replacer/pdf/utf16.h"

namespace replacer {
namespace {

constexpr size_t npos = std::string_view::npos;

bool isValidPDF(std::string_view content) {
  if (!content.starts_with("%PDF-")) return false;
  const std::string_view window = content.substr(content.size() > 1024 ? content.size() - 1024 : 0);
  if (window.find("%%EOF") != npos) return true;
  base::LogWarning("PDF validation: EOF marker not found near end of file");
  return false;
}

// One debug line per raw edit that stays in the file, named by its pass.
void LogRawEdits(std::span<const Edit> kept, std::span<const size_t> pass1) {
  for (const Edit& edit : kept) {
    if (std::binary_search(pass1.begin(), pass1.end(), edit.pos)) {
      base::LogDebug("PDF pass 1: Replaced lesson ID in URI annotation");
    } else {
      base::LogDebug("PDF pass 2: Replaced lesson ID in raw bytes");
    }
  }
}

// "KEY: " in front of a warning about the file, when the key is known.
std::string Prefix(std::string_view key) { return key.empty() ? "" : std::string(key) + ": "; }

// Links the raw passes cannot see may hide in a file whose structure could
// not be read; the operator is told why.
void WarnUnread(std::string_view key, std::string_view reason) {
  if (reason.empty()) return;
  base::LogWarning(
      "{}PDF structure could not be read ({}); links in object streams, encrypted files and hex "
      "strings were not checked",
      Prefix(key), reason);
}

// What in a file whose structure could not be read may hold links that the
// raw passes do not see: object streams and encrypted strings are
// compressed or enciphered, and /URI hex strings are not searched. "" when
// the file shows none of them.
std::string HiddenLinkPlaces(std::string_view pdf) {
  std::vector<std::string_view> places;
  if (pdf.find("/ObjStm") != npos) places.push_back("object streams");
  if (pdf.find("/Encrypt") != npos) places.push_back("encryption");
  for (size_t at = 0; (at = pdf.find("/URI", at)) != npos;) {
    at += 4;
    size_t value = at;
    while (value < pdf.size() && std::string_view(" \t\r\n\f", 5).find(pdf[value]) != npos) {
      ++value;
    }
    if (value + 1 < pdf.size() && pdf[value] == '<' && pdf[value + 1] != '<') {
      places.push_back("/URI hex strings");
      break;
    }
  }
  std::string text;
  for (size_t i = 0; i < places.size(); ++i) {
    text += i == 0 ? "" : i + 1 == places.size() ? " and " : ", ";
    text += places[i];
  }
  return text;
}

// Why links of a file may have been left unread: its structure could not be
// read and it holds places that only the structure reaches.
std::string Unread(std::string_view pdf, std::string_view reason) {
  if (reason.empty()) return "";
  const std::string places = HiddenLinkPlaces(pdf);
  if (places.empty()) return "";
  return fmt::format("its PDF structure could not be read ({}) and it holds {}", reason, places);
}

}  // namespace

base::Result<Rewrite> ReplaceInPDF(std::string_view content, const idmap::IdMap& ids,
                                   std::string_view key) {
  if (ids.empty()) return base::Fail("ID map must not be empty");
  std::vector<Edit> edits;
  std::string scratch;
  AnnotationEdits(content, ids, scratch, edits);
  // UTF-16 /URI strings count as pass 1's; their edits own their text.
  std::deque<std::string> utf16_texts;
  const size_t plain_annotations = edits.size();
  Utf16UriEdits(content, ids, scratch, utf16_texts, edits);
  std::inplace_merge(edits.begin(), edits.begin() + static_cast<std::ptrdiff_t>(plain_annotations),
                     edits.end(), [](const Edit& a, const Edit& b) { return a.pos < b.pos; });
  std::vector<size_t> pass1;
  for (const Edit& edit : edits) pass1.push_back(edit.pos);
  RawLinkEdits(content, ids, scratch, edits);

  // A file that is no PDF fails the validity test once anything is
  // replaced; its bytes are searched for nothing else.
  if (!content.starts_with("%PDF-")) {
    if (edits.empty()) return Rewrite{std::string(content), 0};
    LogRawEdits(edits, pass1);
    isValidPDF(content);
    return base::Fail("modified PDF failed validation, skipping");
  }

  base::Result<StructurePlan> plan = PlanStructure(content, edits, ids);
  std::string unread;  // why the structure could not be read
  if (!plan) {
    // A bomb is refused outright: its links cannot be known without
    // decoding it.
    if (PassedDecodeLimit(plan.error()))
      return base::FailWrap("reading its PDF structure", plan.error());
    unread = plan.error().message();
    // A signature covers the file's bytes: without its structure no update
    // can be written, and an edit in place would break the signature.
    if (MayBeSigned(content) && !edits.empty()) {
      return Rewrite{
          std::string(content), 0,
          fmt::format("it is signed and its PDF structure could not be read ({})", unread)};
    }
    plan = StructurePlan{.in_place = edits};
  }
  if (!plan->warnings.empty()) {
    base::LogWarning("{}PDF structure read past {} problem(s), the first: {}", Prefix(key),
                     plan->warnings.size(), plan->warnings.front());
  }
  if (plan->signing == Signing::kLocked && (!plan->in_place.empty() || plan->replaced > 0)) {
    return Rewrite{std::string(content), 0,
                   fmt::format("it is certified and its DocMDP permissions ({}) allow no change "
                               "to its links; it must be certified again after its links are "
                               "changed",
                               plan->permissions)};
  }
  if (plan->left_by_certification > 0) {
    base::LogWarning(
        "{}the PDF is certified with DocMDP permissions (/P 3), which allow changes to "
        "annotations only: {} lesson ID(s) elsewhere (page content, ...) keep their old value",
        Prefix(key), plan->left_by_certification);
  }
  const int64_t count = static_cast<int64_t>(plan->in_place.size()) + plan->replaced;
  if (count == 0) {
    WarnUnread(key, unread);
    return Rewrite{std::string(content), 0, Unread(content, unread)};
  }
  LogRawEdits(plan->in_place, pass1);

  const size_t extra = plan->versions.empty() ? 0 : UpdateSize(plan->versions, plan->trailer);
  PdfRewrite rewritten = ApplyPdfEdits(content, plan->in_place, extra);
  if (!plan->versions.empty()) {
    // The file's last cross-reference section, moved with the edits before it.
    plan->trailer.prev = LastStartXref(rewritten.content).value_or(0);
    AppendUpdate(rewritten.content, plan->versions, plan->trailer);
  }
  // A linearized file whose offsets moved, or that got an update, is
  // linearized again (a signed one keeps its bytes and stays as it is; one
  // whose structure could not be read keeps its raw edits only).
  const bool moved = std::any_of(plan->in_place.begin(), plan->in_place.end(),
                                 [](const Edit& edit) { return edit.len != edit.text.size(); });
  if (IsLinearized(content) && moved && !unread.empty()) {
    // Its tables were moved, but what libqpdf could not read it does not
    // write again.
    base::LogWarning(
        "{}lesson IDs changed the PDF's length, but its linearization data could not "
        "be updated",
        Prefix(key));
  } else if (IsLinearized(content) && plan->signing == Signing::kNone &&
             (moved || !plan->versions.empty())) {
    if (base::Result<std::string> again = Relinearize(rewritten.content)) {
      rewritten.content = std::move(*again);
    } else {
      base::LogWarning(
          "{}the PDF is linearized and could not be linearized again ({}); readers treat it as an "
          "ordinary file",
          Prefix(key), again.error().message());
    }
  }
  if (!isValidPDF(rewritten.content)) return base::Fail("modified PDF failed validation, skipping");
  WarnUnread(key, unread);
  if (!rewritten.not_updated.empty()) {
    base::LogWarning("{}lesson IDs changed the PDF's length, but {} could not be updated",
                     Prefix(key), rewritten.not_updated);
  }
  return Rewrite{std::move(rewritten.content), count, Unread(content, unread)};
}

}  // namespace replacer
