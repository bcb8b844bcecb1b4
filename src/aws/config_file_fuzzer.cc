// Feeds arbitrary bytes to the shared config file parser, as both kinds of
// file: no input may crash it, and what it accepts must survive a lookup.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "aws/config_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (auto kind : {aws::ConfigFileKind::kConfig, aws::ConfigFileKind::kCredentials}) {
    auto file = aws::ParseConfigFile(text, kind);
    if (!file) continue;
    for (const auto& [name, profile] : file->profiles) {
      (void)profile.Get("region");
      (void)profile.GetNested("s3", "addressing_style");
    }
  }
  return 0;
}
