#include "commands/manual.h"

#include <set>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "aws/config.h"

namespace commands {
namespace {

std::set<std::string> Documented(const cli::ManPageInfo& info, std::string_view title) {
  std::set<std::string> names;
  for (const cli::ManSection& section : info.sections) {
    if (section.title != title) continue;
    for (const cli::ManItem& item : section.items) {
      std::string_view tag = item.tag;
      for (size_t comma; (comma = tag.find(", ")) != std::string_view::npos;) {
        names.emplace(tag.substr(0, comma));
        tag.remove_prefix(comma + 2);
      }
      names.emplace(tag);
    }
  }
  return names;
}

// The page lists exactly the variables the AWS configuration asks for: none
// missing, none it no longer reads. Every variable but a region is left
// unset, so that each lookup that falls through to the next one happens.
TEST(ManualTest, EnvironmentIsWhatTheAwsConfigurationReads) {
  std::set<std::string> read;
  const auto getenv = [&read](const char* name) -> std::string {
    read.insert(name);
    if (std::string_view(name) == "AWS_DEFAULT_REGION") return "us-east-1";
    if (std::string_view(name) == "HOME") return "/nonexistent-home";
    return "";
  };
  ASSERT_TRUE(aws::LoadConfig("", "", getenv));
  EXPECT_EQ(Documented(Manual(), "ENVIRONMENT"), read);
}

}  // namespace
}  // namespace commands
