/*
 * Parses the text of an AWS config or credentials file into a ConfigFile, one line at a time. A
 * header line chooses the target ConfigSection through SectionFor. A setting line has its trailing
 * comment removed by CutComment and is then split by SplitSetting. An indented line either adds a
 * key to the nested group opened by an empty "name =" or appends a line to the previous value. Two
 * pieces of state carry from line to line: the current section pointer and the last setting name.
 * Get, GetNested and MergeFrom then read or overlay the parsed sections.
 */
#include "aws/config_file.h"

#include <fmt/format.h>

#include "base/ascii.h"
#include "base/quote.h"

namespace aws {
namespace {

// Only space and tab count as blank; '\r' is handled by Trim alone, so a stray CR never makes a
// line look indented.
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Strips blanks and '\r' from both ends, so CRLF files parse like LF ones: " region = x\r" becomes
// "region = x".
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (IsBlank(s.front()) || s.front() == '\r')) s.remove_prefix(1);
  while (!s.empty() && (IsBlank(s.back()) || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Cuts a trailing comment: from the first "#" or ";" that stands after a
// blank (or anywhere, when `anywhere`).
std::string_view CutComment(std::string_view line, bool anywhere) {
  // A marker at index 0 only counts when `anywhere` is set; "json#x" stays whole, while "a #b"
  // becomes "a ".
  for (size_t i = 0; i < line.size(); ++i) {
    if ((line[i] == '#' || line[i] == ';') && (anywhere || (i > 0 && IsBlank(line[i - 1])))) {
      return line.substr(0, i);
    }
  }
  return line;
}

// Splits "name = value"; false when there is no "=" or no name.
bool SplitSetting(std::string_view line, std::string& name, std::string& value) {
  // Only the first '=' splits, so "token = a=b==" gives name "token" and value "a=b==".
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return false;
  // Names are lowercased so "Region" and "REGION" land on one key; values keep their case.
  name = base::AsciiLower(Trim(line.substr(0, eq)));
  value = std::string(Trim(line.substr(eq + 1)));
  // An empty value is accepted because it is how a nested group starts; only an empty name is
  // rejected.
  return !name.empty();
}

// The section a header names, or nullptr for one to ignore.
ConfigSection* SectionFor(ConfigFile& file, ConfigFileKind kind, std::string_view header) {
  // In the credentials file every header names a profile as written, so "[dev]" becomes
  // profiles["dev"].
  if (kind == ConfigFileKind::kCredentials) return &file.profiles[std::string(header)];
  if (header == "default") return &file.profiles["default"];
  size_t blank = 0;
  while (blank < header.size() && !IsBlank(header[blank])) ++blank;
  // The header was already trimmed, so a blank found here has a non-empty name after it: "profile
  // spaced" gives type "profile" and name "spaced".
  if (blank == header.size()) return nullptr;  // "[foo]": not a profile in the config file
  const std::string_view type = header.substr(0, blank);
  const std::string name(Trim(header.substr(blank)));
  if (type == "profile") return &file.profiles[name];
  // operator[] creates the entry on first use, so a repeated header such as "[services local]"
  // returns the same section and its settings merge.
  return &file.sections[std::string(type)][name];
}

}  // namespace

// NameMap's std::less<> lets a string_view key be looked up without building a string; the pointer
// refers into the map and stays valid only until the map changes.
const std::string* ConfigSection::Get(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? nullptr : &it->second;
}

// Both levels must exist; a missing group or a missing key in it gives nullptr.
const std::string* ConfigSection::GetNested(std::string_view group, std::string_view name) const {
  auto g = nested.find(group);
  if (g == nested.end()) return nullptr;
  auto it = g->second.find(name);
  return it == g->second.end() ? nullptr : &it->second;
}

// Same-named values and nested keys of `other` overwrite these; keys found only here are kept, and
// an empty group in `other` adds nothing.
void ConfigSection::MergeFrom(const ConfigSection& other) {
  for (const auto& [name, value] : other.values) values[name] = value;
  for (const auto& [group, settings] : other.nested) {
    for (const auto& [name, value] : settings) nested[group][name] = value;
  }
}

base::Result<ConfigFile> ParseConfigFile(std::string_view text, ConfigFileKind kind) {
  ConfigFile file;
  ConfigSection ignored;             // settings of sections that are ignored land here
  ConfigSection* section = nullptr;  // nullptr before the first section header
  std::string last_name;             // the setting an indented line continues; "" for none
  int line_number = 0;

  // line_number counts blank and comment lines too, so errors name the real file line; the last
  // line may lack '\n'.
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    ++line_number;
    const auto fail = [&](std::string_view what) {
      return base::Fail(fmt::format("line {}: {}", line_number, what));
    };

    const std::string_view trimmed = Trim(line);
    // Whole-line comments are dropped before the indentation check, so "  # note" never continues
    // a setting.
    if (trimmed.empty() || trimmed.front() == '#' || trimmed.front() == ';') continue;

    // An indented line with no open section or no preceding setting falls through and is parsed as
    // an ordinary line.
    if (IsBlank(line.front()) && section != nullptr && !last_name.empty()) {
      const std::string_view content = Trim(CutComment(trimmed, false));
      if (content.empty()) continue;
      // A group exists only when the setting had an empty value; its indented lines must then be
      // "key = value".
      auto group = section->nested.find(last_name);
      if (group != section->nested.end()) {
        std::string name, value;
        if (!SplitSetting(content, name, value)) {
          return fail(fmt::format("expected \"name = value\" in the settings of {}",
                                  base::Quote(last_name)));
        }
        group->second[name] = value;
      } else {
        // Appends with a newline: "credential_process = a" followed by "  b" gives "a\nb".
        std::string& value = section->values[last_name];
        value += '\n';
        value += content;
      }
      continue;
    }

    if (trimmed.front() == '[') {
      const size_t close = trimmed.find(']');
      if (close == std::string_view::npos) return fail("section header without \"]\"");
      // After "]", a "#" or ";" starts a comment even without a blank before it ("[default]#x");
      // any other text is an error.
      if (!Trim(CutComment(trimmed.substr(close + 1), true)).empty()) {
        return fail("unexpected text after the section header");
      }
      const std::string_view header = Trim(trimmed.substr(1, close - 1));
      if (header.empty()) return fail("section header without a name");
      section = SectionFor(file, kind, header);
      if (section == nullptr) section = &ignored;
      // Cleared so an indented line right after a header cannot continue a setting from the
      // previous section.
      last_name.clear();
      continue;
    }

    if (section == nullptr) return fail("setting before the first section header");
    std::string name, value;
    if (!SplitSetting(Trim(CutComment(trimmed, false)), name, value)) {
      return fail("expected \"name = value\"");
    }
    if (value.empty()) {
      // clear() also empties a group of that name filled by an earlier, merged section, so its old
      // keys are lost.
      section->nested[name].clear();  // a group; the indented lines below fill it
    } else {
      // A non-empty value drops any group, so later indented lines append to the value instead.
      section->nested.erase(name);
    }
    // A group also gets an empty entry in `values`, which is why readers check `nested` first.
    section->values[name] = value;
    last_name = name;
  }
  return file;
}

}  // namespace aws
