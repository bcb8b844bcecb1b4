// The libFuzzer build's stand-in for reading PDF structure: clang cannot
// compile qpdf 11.3's headers in C++20 mode with libstdc++ 12 (its JSON
// class holds a std::vector of itself while still incomplete). There every
// PDF takes the raw passes alone; the normal builds replay the PDF fuzz
// target over the structure pass (replacer_pdf_fuzz_replay).
#include "replacer/pdf/links.h"
#include "replacer/pdf/structure.h"

namespace replacer {

base::Result<StructurePlan> PlanStructure(std::string_view, std::span<const Edit>,
                                          const idmap::IdMap&) {
  return base::Fail("PDF structure reading is not built in");
}

base::Result<std::string> Relinearize(std::string_view) {
  return base::Fail("PDF structure reading is not built in");
}

base::Result<std::vector<PdfLink>> FindPdfLinks(std::string_view) {
  return base::Fail("PDF structure reading is not built in");
}

base::Result<PdfReading> ReadPdfLinks(std::string_view) {
  return base::Fail("PDF structure reading is not built in");
}

}  // namespace replacer
