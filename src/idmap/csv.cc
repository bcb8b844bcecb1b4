#include "idmap/csv.h"

#include <fmt/format.h>

#include "base/quote.h"

namespace idmap {
namespace {

constexpr std::string_view kBareQuote = "bare \" in non-quoted-field";
constexpr std::string_view kQuote = "extraneous or missing \" in quoted-field";

base::Error parseError(int startLine, int line, size_t column, std::string_view reason) {
  if (startLine != line) {
    return base::Error(fmt::format("record on line {}; parse error on line {}, column {}: {}",
                                   startLine, line, column, reason));
  }
  return base::Error(fmt::format("parse error on line {}, column {}: {}", line, column, reason));
}

// 1 when `s` ends with a line feed, else 0.
size_t lengthNL(std::string_view s) { return !s.empty() && s.back() == '\n' ? 1 : 0; }

// Index of the first rune of `s` that is not white space, or npos when all
// of it is. Bytes that are not valid UTF-8 count as non-space.
size_t skipSpace(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    int length;
    const int cp = base::DecodeUtf8(s.substr(i), length);
    if (cp < 0 || !isUnicodeSpace(cp)) return i;
    i += length;
  }
  return std::string_view::npos;
}

class Parser {
 public:
  explicit Parser(std::string_view data) : input_(data) {}

  // Reads the next record into `fields`. Returns false at the end of input.
  base::Result<bool> readRecord(CsvRecord& fields) {
    fields.clear();
    do {
      if (!readLine()) return false;
    } while (line_.size() == lengthNL(line_));  // empty line

    const int recLine = numLine_;
    int posLine = numLine_;
    size_t col = 1;
    std::string_view rest = line_;
    for (;;) {  // one field per pass
      size_t i = skipSpace(rest);
      if (i == std::string_view::npos) {
        i = rest.size();
        col -= lengthNL(rest);
      }
      rest.remove_prefix(i);
      col += i;

      if (rest.empty() || rest[0] != '"') {
        const size_t comma = rest.find(',');
        const std::string_view field = comma != std::string_view::npos
                                           ? rest.substr(0, comma)
                                           : rest.substr(0, rest.size() - lengthNL(rest));
        if (const size_t j = field.find('"'); j != std::string_view::npos) {
          return std::unexpected(parseError(recLine, numLine_, col + j, kBareQuote));
        }
        fields.emplace_back(field);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
        col += comma + 1;
        continue;
      }

      // Quoted field, possibly running over several lines.
      rest.remove_prefix(1);
      col += 1;
      std::string value;
      bool more = false;  // a comma follows: another field in this record
      for (;;) {
        const size_t q = rest.find('"');
        if (q != std::string_view::npos) {
          value.append(rest.substr(0, q));
          rest.remove_prefix(q + 1);
          col += q + 1;
          if (!rest.empty() && rest[0] == '"') {  // "" stands for one quote
            value += '"';
            rest.remove_prefix(1);
            col += 1;
          } else if (!rest.empty() && rest[0] == ',') {
            rest.remove_prefix(1);
            col += 1;
            more = true;
            break;
          } else if (rest.size() == lengthNL(rest)) {
            break;
          } else {  // junk after the closing quote: point at that quote
            return std::unexpected(parseError(recLine, numLine_, col - 1, kQuote));
          }
        } else if (!rest.empty()) {
          value.append(rest);
          col += rest.size();
          readLine();
          rest = line_;
          if (!rest.empty()) {
            ++posLine;
            col = 1;
          }
        } else {  // input ended inside the quotes
          return std::unexpected(parseError(recLine, posLine, col, kQuote));
        }
      }
      fields.push_back(std::move(value));
      if (!more) break;
    }

    if (expectedFields_ == 0) {
      expectedFields_ = fields.size();
    } else if (fields.size() != expectedFields_) {
      return std::unexpected(
          base::Error(fmt::format("record on line {}: wrong number of fields", recLine)));
    }
    return true;
  }

 private:
  // Loads the next physical line into line_, with its line feed if it has
  // one; CRLF becomes LF and a CR just before the end of input is dropped.
  // Every call counts a line, also the one that finds the input exhausted.
  // Returns false when no bytes were left.
  bool readLine() {
    ++numLine_;
    if (input_.empty()) {
      line_.clear();
      return false;
    }
    const size_t nl = input_.find('\n');
    const size_t take = nl == std::string_view::npos ? input_.size() : nl + 1;
    line_.assign(input_.substr(0, take));
    input_.remove_prefix(take);
    if (nl == std::string_view::npos && line_.back() == '\r') line_.pop_back();
    const size_t n = line_.size();
    if (n >= 2 && line_[n - 2] == '\r' && line_[n - 1] == '\n') {
      line_[n - 2] = '\n';
      line_.pop_back();
    }
    return true;
  }

  std::string_view input_;
  std::string line_;
  int numLine_ = 0;
  size_t expectedFields_ = 0;  // 0 until the first record fixes it
};

}  // namespace

bool isUnicodeSpace(int cp) {
  switch (cp) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

base::Result<std::vector<CsvRecord>> parseCSV(std::string_view data) {
  Parser parser(data);
  std::vector<CsvRecord> records;
  CsvRecord fields;
  for (;;) {
    auto more = parser.readRecord(fields);
    if (!more) return std::unexpected(more.error());
    if (!*more) return records;
    records.push_back(fields);
  }
}

}  // namespace idmap
