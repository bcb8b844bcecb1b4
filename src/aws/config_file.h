// Parser for the AWS shared configuration files: the config file
// (~/.aws/config, sections "[default]", "[profile NAME]", "[services NAME]",
// "[sso-session NAME]") and the credentials file (~/.aws/credentials,
// sections "[NAME]").
//
// The format as the AWS CLI and SDKs read it: "name = value" lines; lines
// whose first non-blank character is "#" or ";" are comments, and so is the
// rest of a line after " #" or " ;" (after "#" or ";" right away on a section
// line); setting names are case-insensitive (kept in lower case); an indented
// line continues the setting above it: after "name =" with an empty value it
// is one "key = value" of a nested group (`s3 =` then `  addressing_style =
// path`), otherwise it adds a line to the value. Sections of the same name
// merge, later settings winning. In the config file, sections without a known
// form ("[foo]") are ignored, as the CLI ignores them.
//
// Pure; thread-safe. The results are plain values.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/error.h"

namespace aws {

template <typename V>
using NameMap = std::map<std::string, V, std::less<>>;

struct ConfigSection {
  NameMap<std::string> values;           // name -> value
  NameMap<NameMap<std::string>> nested;  // group -> name -> value ("s3" -> ...)

  // The value, or nullptr when the section does not set it.
  const std::string* Get(std::string_view name) const;
  const std::string* GetNested(std::string_view group, std::string_view name) const;

  // Copies every setting of `other` over this one's.
  void MergeFrom(const ConfigSection& other);
};

enum class ConfigFileKind { kConfig, kCredentials };

struct ConfigFile {
  NameMap<ConfigSection> profiles;           // by profile name
  NameMap<NameMap<ConfigSection>> sections;  // other sections by kind, then name:
                                             // sections["services"]["dev-s3"]
};

// Fails on the first line that fits no form: "line 3: expected \"name = value\"".
base::Result<ConfigFile> ParseConfigFile(std::string_view text, ConfigFileKind kind);

}  // namespace aws
