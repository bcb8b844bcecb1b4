#include "replacer/pdf_links.h"

#include "replacer/pdf_qpdf.h"
#include "replacer/pdf_structure.h"

namespace replacer {

base::Result<std::vector<PdfLink>> FindPdfLinks(std::string_view pdf) {
  base::Result<std::unique_ptr<QpdfDocument>> document = OpenQpdf(pdf, DecodeLimit(pdf.size()));
  if (!document) return std::unexpected(document.error());
  std::vector<PdfLink> links;
  try {
    for (LinkString& link : CollectLinkStrings(*(*document)->qpdf, pdf)) {
      links.push_back({link.owner.getObj(), link.owner.getGen(), std::move(link.uri)});
    }
  } catch (const std::exception& e) {
    return std::unexpected(QpdfFailure(e));
  }
  return links;
}

}  // namespace replacer
