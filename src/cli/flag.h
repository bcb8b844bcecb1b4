// Command-line flags: typed definitions bound to variables the caller owns,
// value parsing with fixed error texts, and the aligned flag lines of help
// output. cli::Command holds its flags in FlagSets; main.cc declares the
// tool's options through them.
// Not thread-safe: flags are declared and parsed on the main thread before
// any command body runs; afterwards the bound variables are only read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"

namespace cli {

enum class FlagType { kText, kSwitch, kInt };

struct Flag {
  std::string name;    // long name, used as --name
  char shorthand = 0;  // one-letter form (-h), 0 when there is none
  FlagType type = FlagType::kText;
  std::string help;
  std::string default_value;  // text form of the default: "", "false", "0" mean none
  std::variant<std::string*, bool*, int64_t*> target;

  // Parses `value` by the flag's type and stores it in the target. Fails with
  // `invalid argument "abc" for "--workers" flag: strconv.ParseInt: parsing "abc": invalid syntax`.
  base::Status Set(std::string_view value) const;
};

// The flags one command declares. Declaring a flag stores its default in the
// target at once, so the variable holds a valid value before parsing.
class FlagSet {
 public:
  void Text(std::string* target, std::string name, std::string default_value, std::string help);
  void Switch(bool* target, std::string name, bool default_value, std::string help,
              char shorthand = 0);
  void Int(int64_t* target, std::string name, int64_t default_value, std::string help);

  const Flag* Lookup(std::string_view name) const;
  const Flag* LookupShorthand(char shorthand) const;
  const std::vector<Flag>& flags() const { return flags_; }

 private:
  std::vector<Flag> flags_;
};

// The placeholder that help shows after a flag's name for its value:
// "string", "int", or "" for a switch.
std::string_view FlagValueName(const Flag& flag);

// The flag's help text with its default as help shows it,
// `S3 bucket name (default "lessons.example.com")`; a default of "", false or
// 0 is not shown.
std::string FlagHelpWithDefault(const Flag& flag);

// The lines of one help section, sorted by name, help texts aligned:
//   "      --bucket string    S3 bucket name (default \"lessons.example.com\")\n"
//   "  -h, --help             help for copy\n"
std::string FlagUsages(std::vector<const Flag*> flags);

// Signed 64-bit whole numbers: optional sign, then decimal, 0x hex, 0o or
// leading-0 octal, 0b binary (prefixes in either case), with single "_" allowed
// between digits and after a prefix. Errors read `strconv.ParseInt: parsing
// "x": invalid syntax` or `...: value out of range`.
base::Result<int64_t> ParseInt(std::string_view text);

// True for 1 t T TRUE true True, false for 0 f F FALSE false False; any other
// text fails with `strconv.ParseBool: parsing "x": invalid syntax`.
base::Result<bool> ParseBool(std::string_view text);

// A byte in single quotes as error messages show it: 'x', '\n', '\x01'; a
// byte past ASCII stands for the Latin-1 character of that number ('é'), or
// '\u0085' when that character is not printable.
std::string QuoteChar(char c);

}  // namespace cli
