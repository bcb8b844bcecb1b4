#include "audit/scan.h"

#include <algorithm>
#include <optional>
#include <set>
#include <utility>

#include "replacer/links.h"
#include "replacer/pdf/links.h"

namespace audit {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsPdfSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}

// The byte range of one "N G obj" ... "endobj" in a PDF's bytes.
struct ObjectSpan {
  size_t begin;  // of "obj"
  size_t end;
  int number;
  int generation;
  size_t start;  // of "N"
  bool superseded = false;
};

// Every "N G obj" of the file with the "endobj" after it, in file order. A
// keyword is taken only where digits, white space, digits and white space
// stand before it, which "endobj" never has.
std::vector<ObjectSpan> ObjectSpans(std::string_view pdf) {
  std::vector<ObjectSpan> spans;
  for (size_t at = pdf.find("obj"); at != std::string_view::npos; at = pdf.find("obj", at + 3)) {
    size_t i = at;
    const auto skip_space = [&] {
      const size_t before = i;
      while (i > 0 && IsPdfSpace(pdf[i - 1])) --i;
      return i < before;
    };
    const auto skip_digits = [&] {
      const size_t before = i;
      while (i > 0 && IsDigit(pdf[i - 1])) --i;
      return i < before;
    };
    if (!skip_space()) continue;
    const size_t generation_end = i;
    if (!skip_digits()) continue;
    const size_t generation_start = i;
    if (!skip_space()) continue;
    const size_t number_end = i;
    if (!skip_digits()) continue;
    if (number_end - i > 9) continue;  // no object number has that many digits
    if (generation_end - generation_start > 5) continue;
    const int number = std::stoi(std::string(pdf.substr(i, number_end - i)));
    const int generation =
        std::stoi(std::string(pdf.substr(generation_start, generation_end - generation_start)));
    const size_t end = pdf.find("endobj", at + 3);
    spans.push_back({at, end == std::string_view::npos ? pdf.size() : end, number, generation, i});
  }
  return spans;
}

// Marks the spans that no cross-reference entry points at: versions that an
// incremental update replaced. A span inside a current object (words of its
// stream data that read like an object's head) stays part of that object.
void MarkSuperseded(std::string_view pdf, std::vector<ObjectSpan>& spans,
                    const std::vector<replacer::PdfObjectStart>& current) {
  std::set<std::pair<size_t, std::pair<int, int>>> starts;  // where each current object's head is
  for (const replacer::PdfObjectStart& object : current) {
    size_t at = object.offset;
    while (at < pdf.size() && IsPdfSpace(pdf[at])) ++at;
    starts.insert({at, {object.object, object.generation}});
  }
  size_t current_end = 0;  // of the last current object seen
  for (ObjectSpan& span : spans) {
    if (starts.contains({span.start, {span.number, span.generation}})) {
      current_end = std::max(current_end, span.end);
    } else if (span.begin >= current_end) {
      span.superseded = true;
    }
  }
}

// Whether `offset` lies in one of the sorted ranges.
bool InRanges(const std::vector<std::pair<size_t, size_t>>& ranges, size_t offset) {
  auto after = std::ranges::upper_bound(ranges, offset, {}, &std::pair<size_t, size_t>::first);
  return after != ranges.begin() && offset < std::prev(after)->second;
}

// The object whose bytes hold `offset`: its number, or 0 outside every
// object; nullopt inside a superseded version.
std::optional<int> ObjectAt(const std::vector<ObjectSpan>& spans, size_t offset) {
  auto after = std::ranges::upper_bound(spans, offset, {}, &ObjectSpan::begin);
  if (after == spans.begin()) return 0;
  const ObjectSpan& span = *std::prev(after);
  if (offset >= span.end) return 0;
  if (span.superseded) return std::nullopt;
  return span.number;
}

}  // namespace

std::vector<Finding> ScanText(std::string_view content, const Classifier& classifier) {
  std::vector<Finding> found;
  int64_t line = 1;
  size_t line_start = 0;
  size_t counted = 0;  // newlines before this offset are in `line`
  replacer::LinkScanner scanner(replacer::TextLinkPattern(), content, /*escaped_forms=*/true);
  while (const auto link = scanner.Next()) {
    const size_t at = static_cast<size_t>(link->text.data() - content.data());
    for (; counted < at; ++counted) {
      if (content[counted] == '\n') {
        ++line;
        line_start = counted + 1;
      }
    }
    found.push_back({Position{.line = line, .column = static_cast<int64_t>(at - line_start) + 1},
                     std::string(link->text),
                     classifier.Judge(*link, content.substr(at + link->text.size()))});
  }
  return found;
}

std::vector<Finding> ScanNotCarried(std::string_view content, std::string_view kind,
                                    const Classifier& classifier) {
  std::vector<Finding> found = ScanText(content, classifier);
  for (Finding& link : found) {
    if (!link.verdict.id.empty()) {
      const Verdict standing = classifier.OfId(link.verdict.id);
      link.verdict.old_id = standing == Verdict::kOld || standing == Verdict::kChained;
    }
    link.verdict.verdict = Verdict::kNotCarried;
    link.verdict.reason.clear();
    link.verdict.kind = std::string(kind);
  }
  return found;
}

void AddFolderLinks(std::string_view content, std::string_view page_key,
                    const replacer::FolderLinkRule& rule, std::vector<Finding>& found) {
  const std::vector<replacer::FolderLink> links =
      replacer::FindFolderLinks(content, page_key, rule);
  if (links.empty()) return;
  int64_t line = 1;
  size_t line_start = 0;
  size_t counted = 0;
  const size_t before = found.size();
  for (const replacer::FolderLink& link : links) {
    for (; counted < link.start; ++counted) {
      if (content[counted] == '\n') {
        ++line;
        line_start = counted + 1;
      }
    }
    Finding finding{
        Position{.line = line, .column = static_cast<int64_t>(link.start - line_start) + 1},
        std::string(content.substr(link.start, link.end - link.start)), Classified{}};
    finding.verdict.verdict = Verdict::kSourceFolder;
    found.push_back(std::move(finding));
  }
  std::ranges::inplace_merge(found, found.begin() + static_cast<ptrdiff_t>(before), {},
                             [](const Finding& f) { return std::pair(f.at.line, f.at.column); });
}

PdfScan ScanPdf(std::string_view pdf, const Classifier& classifier) {
  PdfScan scan;
  // Links as a reader decodes them; the same trimmed text in the same object
  // is not listed again from the raw bytes.
  std::set<std::pair<int, std::string>> listed;
  const auto add = [&](int object, const replacer::FoundLink& link, std::string_view text) {
    const size_t end = static_cast<size_t>(link.text.data() - text.data()) + link.text.size();
    scan.links.push_back({Position{.pdf = true, .object = object}, std::string(link.text),
                          classifier.Judge(link, text.substr(end))});
    listed.emplace(object, replacer::TrimTrailingPunctuation(link.text));
  };

  std::vector<ObjectSpan> spans = ObjectSpans(pdf);
  std::vector<std::pair<size_t, size_t>> replaced;  // text of replaced objects in object streams
  if (base::Result<replacer::PdfReading> reading = replacer::ReadPdfLinks(pdf)) {
    MarkSuperseded(pdf, spans, reading->current);
    replaced = std::move(reading->replaced_in_streams);
    for (const replacer::PdfLink& uri : reading->links) {
      const std::string_view text = uri.uri;
      replacer::LinkScanner scanner(replacer::RawPdfLinkPattern(), text, false);
      while (const auto link = scanner.Next()) add(uri.object, *link, text);
    }
  } else {
    scan.error = reading.error().message();
  }

  std::vector<Finding> raw;
  replacer::LinkScanner scanner(replacer::RawPdfLinkPattern(), pdf, false);
  while (const auto link = scanner.Next()) {
    const size_t at = static_cast<size_t>(link->text.data() - pdf.data());
    const std::optional<int> in = ObjectAt(spans, at);
    if (!in || InRanges(replaced, at)) continue;  // a reader never sees it
    const int object = *in;
    if (listed.contains({object, std::string(replacer::TrimTrailingPunctuation(link->text))}))
      continue;
    // Reported as the copy sees it: without the string's closing ")" or a
    // sentence's full stop.
    raw.push_back({Position{.pdf = true, .object = object},
                   std::string(replacer::TrimTrailingPunctuation(link->text)),
                   classifier.Judge(*link, pdf.substr(at + link->text.size()))});
  }
  scan.links.insert(scan.links.end(), std::make_move_iterator(raw.begin()),
                    std::make_move_iterator(raw.end()));
  std::ranges::stable_sort(scan.links, {}, [](const Finding& f) { return f.at.object; });
  return scan;
}

}  // namespace audit
