// Feeds arbitrary bytes to Parse: it must never crash, and a name it accepts
// must write back to exactly what was parsed and parse again to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "folder/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto name = folder::Parse(input);
  if (!name) return 0;

  std::string_view parsed = input;
  if (parsed.ends_with('/')) parsed.remove_suffix(1);
  if (name->String() != parsed) abort();
  auto again = folder::Parse(name->String());
  if (!again || again->LangPrefix != name->LangPrefix || again->Year != name->Year ||
      again->CourseCode != name->CourseCode || again->Variant != name->Variant) {
    abort();
  }
  if (name->Year < 0 || name->Year > 99) abort();
  if (!folder::Parse(name->BumpYear().Prefix())) abort();
  return 0;
}
