// Test helper, not installed: runs the folder selector over N made-up pairs
// (25C01_01 -> 26C01_01, ...; N is the first argument, 3 by default) and
// prints what it returned, so tests can drive the selector in a real terminal.
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "commands/selector.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 3;
  std::vector<folder::FolderName> sources;
  std::vector<folder::FolderName> dests;
  for (int i = 1; i <= count; ++i) {
    folder::FolderName source{
        .LangPrefix = "", .Year = 25, .CourseCode = fmt::format("C{:02d}", i), .Variant = "01"};
    dests.push_back(source.BumpYear());
    sources.push_back(std::move(source));
  }
  std::vector<commands::folderPair> pairs;
  for (int i = 0; i < count; ++i) pairs.push_back({&sources[i], &dests[i]});

  base::Result<std::vector<commands::folderPair>> chosen = commands::runFolderSelector(pairs);
  if (!chosen) {
    fmt::print(stderr, "error: {}\n", chosen.error().message());
    return 1;
  }
  fmt::print("selected {} of {}\n", chosen->size(), pairs.size());
  for (const commands::folderPair& pair : *chosen) {
    fmt::print("{} -> {}\n", pair.Source->String(), pair.Dest->String());
  }
  return 0;
}
