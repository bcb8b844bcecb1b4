/*
 * Table-driven tests of the config-file parser. Each case parses a text as one file kind and
 * compares a flattened map of every setting against the full expected map, so both missing and
 * extra settings fail. A second table checks the exact error message, with its line number, for
 * each malformed form. A last test merges a config-file profile with a credentials-file profile
 * through MergeFrom and reads the result through Get and GetNested.
 */
#include "aws/config_file.h"

#include <map>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace aws {
namespace {

// Every setting as "section-kind:name.key" (or ".group.key") -> value.
std::map<std::string, std::string> Flatten(const ConfigFile& file) {
  std::map<std::string, std::string> out;
  const auto add = [&](const std::string& where, const ConfigSection& section) {
    for (const auto& [name, value] : section.values) {
      // A name that opens a group also holds an empty placeholder in `values`; skipping it means
      // "s3 =" shows only as "profile:dev.s3.addressing_style", never as an empty
      // "profile:dev.s3".
      if (!section.nested.contains(name)) out[where + "." + name] = value;
    }
    for (const auto& [group, settings] : section.nested) {
      for (const auto& [name, value] : settings) out[where + "." + group + "." + name] = value;
    }
  };
  // Profiles get the "profile:" prefix whatever the file kind, so a credentials "[dev]" and a
  // config "[profile dev]" flatten alike.
  for (const auto& [name, section] : file.profiles) add("profile:" + name, section);
  for (const auto& [kind, sections] : file.sections) {
    // Other sections are keyed by their header type, e.g. "services:local.s3.endpoint_url".
    for (const auto& [name, section] : sections) add(kind + ":" + name, section);
  }
  return out;
}

struct Case {
  const char* name;
  ConfigFileKind kind;
  const char* text;
  std::map<std::string, std::string> want;
};

TEST(ParseConfigFileTest, Table) {
  using K = ConfigFileKind;
  // Several cases rest on parser rules. In a config file "[dev]" is ignored, so its region never
  // appears. "json#not-a-comment" keeps its '#' because no blank precedes it. "empty =" opens an
  // empty group and therefore flattens to nothing. In the repeated-section case, the second
  // "[default]" returns the same section, so "b" overwrites "a" while output stays.
  const Case cases[] = {
      {"default and named profiles",
       K::kConfig,
       "[default]\nregion = us-west-1\n\n[profile dev]\nregion=eu-west-1\n",
       {{"profile:default.region", "us-west-1"}, {"profile:dev.region", "eu-west-1"}}},
      {"credentials file names profiles bare",
       K::kCredentials,
       "[default]\naws_access_key_id = AKID\n[dev]\naws_secret_access_key = s/e+c=ret\n",
       {{"profile:default.aws_access_key_id", "AKID"},
        {"profile:dev.aws_secret_access_key", "s/e+c=ret"}}},
      {"bare names in the config file are not profiles",
       K::kConfig,
       "[dev]\nregion = x\n[profile  spaced ]\nregion = y\n",
       {{"profile:spaced.region", "y"}}},
      {"comments, blank lines, CRLF and case of names",
       K::kConfig,
       "# top\r\n; also\r\n[default] # header comment\r\n  # indented comment\r\n"
       "Region = us-east-2 ; trailing\r\nOUTPUT = json#not-a-comment\r\n",
       {{"profile:default.region", "us-east-2"}, {"profile:default.output", "json#not-a-comment"}}},
      {"nested s3 settings",
       K::kConfig,
       "[profile dev]\ns3 =\n  addressing_style = path\n  endpoint_url = http://h:1 # c\n"
       "region = r\n",
       {{"profile:dev.s3.addressing_style", "path"},
        {"profile:dev.s3.endpoint_url", "http://h:1"},
        {"profile:dev.region", "r"}}},
      {"continuation lines extend a value",
       K::kConfig,
       "[default]\ncredential_process = a\n  b\nregion = r\n",
       {{"profile:default.credential_process", "a\nb"}, {"profile:default.region", "r"}}},
      {"services and sso-session sections",
       K::kConfig,
       "[services local]\ns3 =\n endpoint_url = http://127.0.0.1:9000\n"
       "[sso-session corp]\nsso_region = us-east-1\n",
       {{"services:local.s3.endpoint_url", "http://127.0.0.1:9000"},
        {"sso-session:corp.sso_region", "us-east-1"}}},
      {"repeated sections merge, later settings win",
       K::kConfig,
       "[default]\nregion = a\noutput = json\n[default]\nregion = b\n",
       {{"profile:default.region", "b"}, {"profile:default.output", "json"}}},
      {"value with '=' and an empty value",
       K::kCredentials,
       "[p]\ntoken = a=b==\nempty =\n",
       {{"profile:p.token", "a=b=="}}},
      {"empty file", K::kConfig, "", {}},
  };
  // SCOPED_TRACE tags failures with the case name; ASSERT_TRUE ends the whole test at the first
  // text that fails to parse and prints its error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = ParseConfigFile(c.text, c.kind);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(Flatten(*parsed), c.want);
  }
}

TEST(ParseConfigFileTest, RejectsLinesThatFitNoForm) {
  // " = x" fails because its name is empty. "  nonsense" fails only because the preceding "s3 ="
  // opened a group that needs "key = value".
  const std::pair<const char*, const char*> cases[] = {
      {"region = x\n", "line 1: setting before the first section header"},
      {"[default]\nregion\n", "line 2: expected \"name = value\""},
      {"[default]\n = x\n", "line 2: expected \"name = value\""},
      {"[default\nregion = x\n", "line 1: section header without \"]\""},
      {"[]\n", "line 1: section header without a name"},
      {"[default] x\n", "line 1: unexpected text after the section header"},
      {"[default]\ns3 =\n  nonsense\n",
       "line 3: expected \"name = value\" in the settings of \"s3\""},
  };
  for (const auto& [text, want] : cases) {
    auto parsed = ParseConfigFile(text, ConfigFileKind::kConfig);
    // Each text is parsed as a config file, and the message is compared exactly, line numbers
    // counted from 1.
    ASSERT_FALSE(parsed) << text;
    EXPECT_EQ(parsed.error().message(), want) << text;
  }
}

TEST(ConfigSectionTest, MergeFromOverridesSettingsAndNestedOnes) {
  auto config = ParseConfigFile("[default]\nregion = a\ns3 =\n  addressing_style = path\n",
                                ConfigFileKind::kConfig);
  auto credentials = ParseConfigFile("[default]\nregion = b\naws_access_key_id = K\n",
                                     ConfigFileKind::kCredentials);
  ASSERT_TRUE(config && credentials);
  // Copies the config-file profile, so the merge leaves the parsed result untouched.
  ConfigSection merged = config->profiles["default"];
  merged.MergeFrom(credentials->profiles["default"]);
  // "b" from the credentials file overrides "a"; the s3 group exists only in the config file and
  // survives the merge.
  EXPECT_EQ(*merged.Get("region"), "b");
  EXPECT_EQ(*merged.Get("aws_access_key_id"), "K");
  EXPECT_EQ(*merged.GetNested("s3", "addressing_style"), "path");
  // Absent names, and absent keys in an existing group, read as nullptr.
  EXPECT_EQ(merged.Get("missing"), nullptr);
  EXPECT_EQ(merged.GetNested("s3", "missing"), nullptr);
}

}  // namespace
}  // namespace aws
