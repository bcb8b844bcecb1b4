/*
 * Opens the PDF with qpdf, under a decode limit derived from the file's size, and reads two things
 * from it: each link string together with the number and generation of the object that owns it,
 * and the in-use cross-reference entries sorted by byte offset. FindPdfLinks keeps only the links.
 */
#include "replacer/pdf_links.h"

#include <algorithm>

#include "replacer/pdf_qpdf.h"
#include "replacer/pdf_structure.h"

namespace replacer {

base::Result<PdfReading> ReadPdfLinks(std::string_view pdf) {
  base::Result<std::unique_ptr<QpdfDocument>> document = OpenQpdf(pdf, DecodeLimit(pdf.size()));
  if (!document) return std::unexpected(document.error());
  PdfReading reading;
  // Any exception qpdf throws while reading becomes an error result instead of escaping.
  try {
    QPDF& qpdf = *(*document)->qpdf;
    for (LinkString& link : CollectLinkStrings(qpdf, pdf)) {
      reading.links.push_back({link.owner.getObj(), link.owner.getGen(), std::move(link.uri)});
    }
    for (const auto& [object, entry] : qpdf.getXRefTable()) {
      // Only type 1 entries, objects stored directly at a byte offset, are kept; objects held
      // inside object streams have no offset of their own.
      if (entry.getType() != 1) continue;
      reading.current.push_back(
          {object.getObj(), object.getGen(), static_cast<size_t>(entry.getOffset())});
    }
  } catch (const std::exception& e) {
    return std::unexpected(QpdfFailure(e));
  }
  std::ranges::sort(reading.current, {}, &PdfObjectStart::offset);
  return reading;
}

base::Result<std::vector<PdfLink>> FindPdfLinks(std::string_view pdf) {
  base::Result<PdfReading> reading = ReadPdfLinks(pdf);
  if (!reading) return std::unexpected(reading.error());
  return std::move(reading->links);
}

}  // namespace replacer
