// The CSV dialect of the ID map file, read by hand because its error texts
// and line/column conventions are part of the contract. Used by reader.cc.
//
// Dialect: comma separator; leading Unicode white space of every field
// skipped (also before an opening quote); strict quoting ("" inside quotes is
// one quote, a quote in an unquoted field or junk after a closing quote is an
// error); quoted fields may span lines; CRLF and LF line ends, a CR before the
// end of input dropped; empty lines skipped; every record must have as many
// fields as the first. Errors name physical lines (blank lines included) and
// 1-based byte columns:
//   parse error on line L, column C: bare " in non-quoted-field
//   record on line S; parse error on line L, column C: extraneous or missing " in quoted-field
//   record on line S: wrong number of fields
// ("record on line S; " only when the record began on an earlier line).
//
// Pure functions; thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace idmap {

using CsvRecord = std::vector<std::string>;

// Parses every record of `data`. An input without records gives an empty list.
base::Result<std::vector<CsvRecord>> parseCSV(std::string_view data);

// Unicode white space: \t \n \v \f \r, space, U+0085, U+00A0, U+1680,
// U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool isUnicodeSpace(int codePoint);

}  // namespace idmap
