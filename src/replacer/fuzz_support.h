// Helpers shared by the rewriters' fuzz targets.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "build_settings.h"

namespace replacer::fuzzing {

// Stops the fuzzer with a message when an invariant does not hold.
inline void Check(bool holds, const char* what) {
  if (holds) return;
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

// The fuzz input with a few control bytes standing for the tokens that links
// and PDF structure are made of, so that mutations reach them often:
//   1 host, 2 "/tutorials/", 3 "https://", 4 "/URI (", 5 "%PDF-1.4\n",
//   6 "%%EOF", 7 "startxref\n", 8 a one-entry cross-reference table.
inline std::string Expand(const uint8_t* data, size_t size) {
  static const std::string_view tokens[] = {
      "",
      build_settings::kTutorialsHost,
      "/tutorials/",
      "https://",
      "/URI (",
      "%PDF-1.4\n",
      "%%EOF",
      "startxref\n",
      "xref\n0 2\n0000000000 65535 f \n0000000009 00000 n \ntrailer\n<< /Size 2 >>\n"};
  std::string out;
  out.reserve(size);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] >= 1 && data[i] <= 8) {
      out += tokens[data[i]];
    } else {
      out += static_cast<char>(data[i]);
    }
  }
  return out;
}

// Rewrites may change digit runs only.
inline std::string WithoutDigits(std::string text) {
  text.erase(std::remove_if(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }),
             text.end());
  return text;
}

}  // namespace replacer::fuzzing
