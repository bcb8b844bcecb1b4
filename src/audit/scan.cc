#include "audit/scan.h"

#include <algorithm>
#include <set>
#include <utility>

#include "replacer/links.h"
#include "replacer/pdf_links.h"

namespace audit {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsPdfSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}

// The byte range of one "N G obj" ... "endobj" in a PDF's bytes.
struct ObjectSpan {
  size_t begin;
  size_t end;
  int number;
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
    if (!skip_space() || !skip_digits() || !skip_space()) continue;
    const size_t number_end = i;
    if (!skip_digits()) continue;
    if (number_end - i > 9) continue;  // no object number has that many digits
    const int number = std::stoi(std::string(pdf.substr(i, number_end - i)));
    const size_t end = pdf.find("endobj", at + 3);
    spans.push_back({at, end == std::string_view::npos ? pdf.size() : end, number});
  }
  return spans;
}

// The number of the object whose bytes hold `offset`, or 0.
int ObjectAt(const std::vector<ObjectSpan>& spans, size_t offset) {
  auto after = std::ranges::upper_bound(spans, offset, {}, &ObjectSpan::begin);
  if (after == spans.begin()) return 0;
  const ObjectSpan& span = *std::prev(after);
  return offset < span.end ? span.number : 0;
}

}  // namespace

std::vector<Finding> ScanText(std::string_view content, const Classifier& classifier) {
  std::vector<Finding> found;
  int64_t line = 1;
  size_t line_start = 0;
  size_t counted = 0;  // newlines before this offset are in `line`
  size_t from = 0;
  while (const auto link = replacer::NextLink(replacer::TextLinkPattern(), content, from)) {
    const size_t at = static_cast<size_t>(link->data() - content.data());
    for (; counted < at; ++counted) {
      if (content[counted] == '\n') {
        ++line;
        line_start = counted + 1;
      }
    }
    from = at + link->size();
    found.push_back({Position{.line = line, .column = static_cast<int64_t>(at - line_start) + 1},
                     std::string(*link), classifier.Classify(*link, content.substr(from))});
  }
  return found;
}

PdfScan ScanPdf(std::string_view pdf, const Classifier& classifier) {
  PdfScan scan;
  // Links as a reader decodes them; the same trimmed text in the same object
  // is not listed again from the raw bytes.
  std::set<std::pair<int, std::string>> listed;
  const auto add = [&](int object, std::string_view link, std::string_view after) {
    scan.links.push_back({Position{.pdf = true, .object = object}, std::string(link),
                          classifier.Classify(link, after)});
    listed.emplace(object, replacer::TrimTrailingPunctuation(link));
  };

  if (base::Result<std::vector<replacer::PdfLink>> uris = replacer::FindPdfLinks(pdf)) {
    for (const replacer::PdfLink& uri : *uris) {
      const std::string_view text = uri.uri;
      size_t from = 0;
      while (const auto link = replacer::NextLink(replacer::RawPdfLinkPattern(), text, from)) {
        from = static_cast<size_t>(link->data() - text.data()) + link->size();
        add(uri.object, *link, text.substr(from));
      }
    }
  } else {
    scan.error = uris.error().message();
  }

  const std::vector<ObjectSpan> spans = ObjectSpans(pdf);
  std::vector<Finding> raw;
  size_t from = 0;
  while (const auto link = replacer::NextLink(replacer::RawPdfLinkPattern(), pdf, from)) {
    const size_t at = static_cast<size_t>(link->data() - pdf.data());
    from = at + link->size();
    const int object = ObjectAt(spans, at);
    if (listed.contains({object, std::string(replacer::TrimTrailingPunctuation(*link))})) continue;
    // Reported as the copy sees it: without the string's closing ")" or a
    // sentence's full stop.
    raw.push_back({Position{.pdf = true, .object = object},
                   std::string(replacer::TrimTrailingPunctuation(*link)),
                   classifier.Classify(*link, pdf.substr(from))});
  }
  scan.links.insert(scan.links.end(), std::make_move_iterator(raw.begin()),
                    std::make_move_iterator(raw.end()));
  std::ranges::stable_sort(scan.links, {}, [](const Finding& f) { return f.at.object; });
  return scan;
}

}  // namespace audit
