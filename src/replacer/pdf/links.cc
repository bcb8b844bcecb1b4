#include "replacer/pdf/links.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "replacer/pdf/qpdf.h"
#include "replacer/pdf/structure.h"
#include "replacer/pdf/utf16.h"

namespace replacer {
namespace {

// The byte ranges in `pdf` of the objects inside the uncompressed object
// stream `stream` that the cross-reference table no longer places there.
void ReplacedInStream(QPDF& qpdf, std::string_view pdf, QPDFObjGen stream, size_t offset,
                      std::vector<std::pair<size_t, size_t>>& out) {
  // Only an object whose dictionary names /ObjStm is read.
  const size_t keyword = pdf.find("stream", offset);
  if (keyword == std::string_view::npos ||
      pdf.substr(offset, keyword - offset).find("endobj") != std::string_view::npos ||
      pdf.substr(offset, keyword - offset).find("/ObjStm") == std::string_view::npos) {
    return;
  }
  QPDFObjectHandle handle = qpdf.getObject(stream);
  if (!handle.isStream()) return;
  QPDFObjectHandle dict = handle.getDict();
  if (!dict.getKey("/Type").isNameAndEquals("/ObjStm") || dict.hasKey("/Filter")) return;
  QPDFObjectHandle first = dict.getKey("/First");
  QPDFObjectHandle count = dict.getKey("/N");
  if (!first.isInteger() || !count.isInteger() || first.getIntValue() < 0) return;
  const std::shared_ptr<Buffer> raw = handle.getRawStreamData();
  const std::string_view data(reinterpret_cast<const char*>(raw->getBuffer()), raw->getSize());
  // Where the data stands in the file: after "stream" and its end of line.
  size_t begin = keyword + 6;
  if (pdf.substr(begin, 2) == "\r\n") {
    begin += 2;
  } else if (begin < pdf.size() && (pdf[begin] == '\n' || pdf[begin] == '\r')) {
    begin += 1;
  }
  if (pdf.substr(begin, data.size()) != data) return;
  const size_t header = static_cast<size_t>(first.getIntValue());
  if (header > data.size()) return;

  // "number offset" pairs, offsets counted from /First.
  std::vector<std::pair<size_t, int>> inner;  // by offset
  size_t at = 0;
  const auto next_number = [&](int64_t& value) {
    while (at < header && !(data[at] >= '0' && data[at] <= '9')) ++at;
    const auto [end, ec] = std::from_chars(data.data() + at, data.data() + header, value);
    if (ec != std::errc()) return false;
    at = static_cast<size_t>(end - data.data());
    return true;
  };
  for (int64_t i = 0; i < count.getIntValue(); ++i) {
    int64_t number = 0;
    int64_t position = 0;
    if (!next_number(number) || !next_number(position)) return;
    if (number > INT32_MAX || position < 0) return;
    inner.emplace_back(header + static_cast<size_t>(position), static_cast<int>(number));
  }
  std::sort(inner.begin(), inner.end());
  const auto& table = qpdf.getXRefTable();
  for (size_t i = 0; i < inner.size(); ++i) {
    const auto entry = table.find(QPDFObjGen(inner[i].second, 0));
    if (entry != table.end() && entry->second.getType() == 2 &&
        entry->second.getObjStreamNumber() == stream.getObj()) {
      continue;
    }
    const size_t end = i + 1 < inner.size() ? inner[i + 1].first : data.size();
    if (inner[i].first < end && end <= data.size())
      out.emplace_back(begin + inner[i].first, begin + end);
  }
}

}  // namespace

base::Result<PdfReading> ReadPdfLinks(std::string_view pdf) {
  base::Result<std::unique_ptr<QpdfDocument>> document = OpenQpdf(pdf, DecodeLimit(pdf.size()));
  if (!document) return std::unexpected(document.error());
  PdfReading reading;
  try {
    QPDF& qpdf = *(*document)->qpdf;
    for (LinkString& link : CollectLinkStrings(qpdf, pdf)) {
      // A UTF-16 string is followed as the text it holds.
      if (std::optional<Utf16Text> text = DecodeUtf16(link.uri)) link.uri = std::move(text->utf8);
      reading.links.push_back({link.owner.getObj(), link.owner.getGen(), std::move(link.uri)});
    }
    reading.warnings = std::move((*document)->warnings);
    TakeQpdfWarnings(qpdf, reading.warnings);
    for (const auto& [object, entry] : qpdf.getXRefTable()) {
      if (entry.getType() != 1) continue;
      reading.current.push_back(
          {object.getObj(), object.getGen(), static_cast<size_t>(entry.getOffset())});
      // An encrypted stream's text cannot be read from the file's bytes. An
      // object qpdf cannot read here is no object stream, and is passed by.
      if (!qpdf.isEncrypted()) {
        ReplacedInStream(qpdf, pdf, object, static_cast<size_t>(entry.getOffset()),
                         reading.replaced_in_streams);
      }
    }
  } catch (const std::exception& e) {
    return std::unexpected(QpdfFailure(e));
  }
  std::ranges::sort(reading.current, {}, &PdfObjectStart::offset);
  std::ranges::sort(reading.replaced_in_streams);
  return reading;
}

base::Result<std::vector<PdfLink>> FindPdfLinks(std::string_view pdf) {
  base::Result<PdfReading> reading = ReadPdfLinks(pdf);
  if (!reading) return std::unexpected(reading.error());
  return std::move(reading->links);
}

}  // namespace replacer
