/*
 * Implements flag parsing and help formatting. Declaring a flag through FlagSet writes the default
 * into the caller's variable and records a Flag whose variant target matches its type. Flag::Set
 * dispatches on that type to ParseInt, ParseBool or a plain copy, and wraps any parse error with
 * the value and the flag's display name. FlagUsages and FlagHelpWithDefault build the aligned
 * lines of a help section, hiding defaults that equal the type's zero.
 */
#include "cli/flag.h"

#include <algorithm>
#include <cstddef>
#include <limits>

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/quote.h"

namespace cli {
namespace {

// Every ParseInt failure quotes the whole original text, sign and prefix included, not the part
// left after stripping them.
std::unexpected<base::Error> NumberError(std::string_view text, std::string_view reason) {
  return base::Fail(fmt::format("strconv.ParseInt: parsing {}: {}", base::Quote(text), reason));
}

// Underscores may only separate digits (a base prefix counts as a digit).
bool UnderscoresOk(std::string_view s) {
  // saw holds the kind of the previous character: an underscore is accepted only right after a
  // digit or prefix, and nothing but a digit may follow one. "0x_1f" passes (prefix, underscore,
  // digits), "1__0" fails at the second underscore, "_1" at the first.
  char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' other
  size_t i = 0;
  // Letters a to f count as digits only after 0x; elsewhere a letter counts as other, so an
  // underscore next to it fails.
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (base::AsciiLower(s[1]) == 'b' || base::AsciiLower(s[1]) == 'o' ||
       base::AsciiLower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = base::AsciiLower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if ((c >= '0' && c <= '9') ||
        (hex && base::AsciiLower(c) >= 'a' && base::AsciiLower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // A trailing underscore, as in "1_", fails here.
  return saw != '_';
}

// The name used in Set's errors: "-h, --help" when a shorthand exists, otherwise "--workers".
std::string FlagDisplayName(const Flag& flag) {
  if (flag.shorthand != 0) return fmt::format("-{}, --{}", flag.shorthand, flag.name);
  return "--" + flag.name;
}

// Decides whether help hides the default: "", "false" and "0" are the zero texts of the three
// types.
bool DefaultIsZero(const Flag& flag) {
  switch (flag.type) {
    case FlagType::kText:
      return flag.default_value.empty();
    case FlagType::kSwitch:
      return flag.default_value == "false";
    case FlagType::kInt:
      return flag.default_value == "0";
  }
  return true;
}

}  // namespace

base::Result<int64_t> ParseInt(std::string_view text) {
  if (text.empty()) return NumberError(text, "invalid syntax");
  std::string_view s = text;
  bool negative = false;
  // The sign is stripped before the prefix is read, so "-0x10" parses as -16; a second sign, as in
  // "--5", then fails as an invalid digit.
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return NumberError(text, "invalid syntax");
  // Kept with its base prefix so UnderscoresOk can accept an underscore right after the prefix.
  const std::string_view unsigned_part = s;

  unsigned base = 10;
  // A prefix letter needs a character after it, so "0x" takes the leading-zero octal branch and
  // its x then fails the base check; a lone "0" leaves nothing to scan and yields 0, and "08"
  // fails because 8 is not an octal digit.
  if (s[0] == '0') {
    if (s.size() >= 3 && base::AsciiLower(s[1]) == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && base::AsciiLower(s[1]) == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (s.size() >= 3 && base::AsciiLower(s[1]) == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      base = 8;
      s.remove_prefix(1);
    }
  }

  // Digits accumulate in 64 unsigned bits. Overflowing them fails at once as
  // out of range, whatever follows; a value that fits them but not the signed
  // range is reported only once every digit has proved valid, so an invalid
  // character after it makes the error "invalid syntax".
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  uint64_t n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned digit;
    if (c == '_') {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base::AsciiLower(c) >= 'a' && base::AsciiLower(c) <= 'z') {
      digit = static_cast<unsigned>(base::AsciiLower(c) - 'a') + 10;
    } else {
      return NumberError(text, "invalid syntax");
    }
    if (digit >= base) return NumberError(text, "invalid syntax");
    // Tests whether n * base + digit would exceed 2^64 - 1 before computing it, so the product
    // never wraps. Because this runs digit by digit, "99999999999999999999x" reports out of range
    // before the x is seen.
    if (n > (kMax - digit) / base) return NumberError(text, "value out of range");
    n = n * base + digit;
  }
  // Underscores are judged only after every digit, so a number that overflowed reports out of
  // range even with a misplaced underscore.
  if (underscores && !UnderscoresOk(unsigned_part)) return NumberError(text, "invalid syntax");

  constexpr uint64_t kLimit = uint64_t{1} << 63;  // magnitude of the most negative value
  // Positive values go up to 2^63 - 1 and negative ones to 2^63: "9223372036854775808" fails,
  // while the same digits with a minus sign give the minimum.
  if (!negative && n >= kLimit) return NumberError(text, "value out of range");
  if (negative && n > kLimit) return NumberError(text, "value out of range");
  // The minimum is returned directly, since casting 2^63 to int64_t before negating would
  // overflow.
  if (negative) return n == kLimit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

// Matching is exact against each listed spelling, so "tRUE", "yes" or text with spaces fails.
base::Result<bool> ParseBool(std::string_view text) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  if (std::ranges::find(kTrue, text) != std::end(kTrue)) return true;
  if (std::ranges::find(kFalse, text) != std::end(kFalse)) return false;
  return base::Fail(
      fmt::format("strconv.ParseBool: parsing {}: invalid syntax", base::Quote(text)));
}

std::string QuoteChar(char c) {
  // Read as unsigned so bytes past 0x7f compare as 128 to 255 instead of as negative numbers.
  const auto byte = static_cast<unsigned char>(c);
  switch (c) {
    case '\a':
      return R"('\a')";
    case '\b':
      return R"('\b')";
    case '\f':
      return R"('\f')";
    case '\n':
      return R"('\n')";
    case '\r':
      return R"('\r')";
    case '\t':
      return R"('\t')";
    case '\v':
      return R"('\v')";
    case '\\':
      return R"('\\')";
    case '\'':
      return R"('\'')";
    default:
      break;
  }
  // Other control bytes and DEL become hex escapes, as in '\x01'.
  if (byte < 0x20 || byte == 0x7f) return fmt::format("'\\x{:02x}'", byte);
  if (byte < 0x80) return fmt::format("'{}'", c);
  // A byte past ASCII stands for the Latin-1 code point of the same number.
  if (byte < 0xa1 || byte == 0xad) return fmt::format("'\\u{:04x}'", byte);
  std::string out = "'";
  // Every other high byte is written as UTF-8, so 0xe9 becomes the two bytes c3 a9 inside the
  // quotes.
  base::AppendUtf8(out, byte);
  return out + "'";
}

base::Status Flag::Set(std::string_view value) const {
  // A default Status means success; a branch replaces it only on a parse error, and the target is
  // written only after a successful parse, so a failed Set leaves the variable unchanged.
  base::Status status;
  switch (type) {
    case FlagType::kText:
      *std::get<std::string*>(target) = std::string(value);
      break;
    case FlagType::kSwitch:
      if (auto parsed = ParseBool(value)) {
        *std::get<bool*>(target) = *parsed;
      } else {
        status = std::unexpected(parsed.error());
      }
      break;
    case FlagType::kInt:
      if (auto parsed = ParseInt(value)) {
        *std::get<int64_t*>(target) = *parsed;
      } else {
        status = std::unexpected(parsed.error());
      }
      break;
  }
  if (!status) {
    return base::Fail(fmt::format("invalid argument {} for {} flag: {}", base::Quote(value),
                                  base::Quote(FlagDisplayName(*this)), status.error().message()));
  }
  return {};
}

// The default is written to the target before the Flag is recorded, and only the pointer is kept,
// so the variable must outlive the set; text and int flags get no shorthand.
void FlagSet::Text(std::string* target, std::string name, std::string default_value,
                   std::string help) {
  *target = default_value;
  flags_.push_back(
      {std::move(name), 0, FlagType::kText, std::move(help), std::move(default_value), target});
}

void FlagSet::Switch(bool* target, std::string name, bool default_value, std::string help,
                     char shorthand) {
  *target = default_value;
  // A switch's default is recorded as "true" or "false", the texts DefaultIsZero and help compare
  // with.
  flags_.push_back({std::move(name), shorthand, FlagType::kSwitch, std::move(help),
                    default_value ? "true" : "false", target});
}

void FlagSet::Int(int64_t* target, std::string name, int64_t default_value, std::string help) {
  *target = default_value;
  // std::to_string gives the decimal text, so a zero default is recorded as "0" and hidden from
  // help.
  flags_.push_back(
      {std::move(name), 0, FlagType::kInt, std::move(help), std::to_string(default_value), target});
}

// A linear search that returns a pointer into flags_; declaring another flag may reallocate the
// vector and invalidate earlier pointers. With duplicate names the first declared wins.
const Flag* FlagSet::Lookup(std::string_view name) const {
  for (const Flag& flag : flags_) {
    if (flag.name == name) return &flag;
  }
  return nullptr;
}

// A shorthand of 0 never matches, so flags declared without one cannot be found by passing 0.
const Flag* FlagSet::LookupShorthand(char shorthand) const {
  for (const Flag& flag : flags_) {
    if (flag.shorthand != 0 && flag.shorthand == shorthand) return &flag;
  }
  return nullptr;
}

std::string_view FlagValueName(const Flag& flag) {
  switch (flag.type) {
    case FlagType::kText:
      return "string";
    case FlagType::kInt:
      return "int";
    case FlagType::kSwitch:
      return "";
  }
  return "";
}

// Text defaults are quoted and others printed bare: (default "lessons.example.com") against
// (default 1).
std::string FlagHelpWithDefault(const Flag& flag) {
  if (DefaultIsZero(flag)) return flag.help;
  if (flag.type == FlagType::kText) {
    return fmt::format("{} (default {})", flag.help, base::Quote(flag.default_value));
  }
  return fmt::format("{} (default {})", flag.help, flag.default_value);
}

// Takes the vector by value because it sorts it in place.
std::string FlagUsages(std::vector<const Flag*> flags) {
  std::ranges::sort(flags, {}, &Flag::name);
  std::vector<std::string> heads;
  size_t width = 0;
  for (const Flag* flag : flags) {
    // Heads without a shorthand are indented by six blanks, so their "--" lines up with the one
    // after "-h, ".
    std::string head = flag->shorthand != 0
                           ? fmt::format("  -{}, --{}", flag->shorthand, flag->name)
                           : fmt::format("      --{}", flag->name);
    if (const std::string_view value = FlagValueName(*flag); !value.empty()) {
      head += fmt::format(" {}", value);
    }
    // The widest head sets the column; "      --profile string" is 22 characters, so every help
    // text starts at column 26.
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }
  std::string out;
  for (size_t i = 0; i < flags.size(); ++i) {
    // Three blanks after the longest head; the others are padded to match.
    out += fmt::format("{:<{}}   {}\n", heads[i], width, FlagHelpWithDefault(*flags[i]));
  }
  return out;
}

}  // namespace cli
