// Test helper, not installed: runs the folder selector over N made-up pairs
// and prints what it returned, so tests can drive the selector in a real
// terminal. N is the first argument (3 by default); the pairs are 25C01_01 ->
// 26C01_01, 25C02_01 -> 26C02_01 and so on, or, given a number of course
// codes K as the second argument, N/K variants of each of the codes C01..CK
// (25C01_01, 25C01_02, ...).
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "commands/selector.h"

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 3;
  const int codes = argc > 2 ? std::atoi(argv[2]) : count;
  const int variants = codes > 0 ? count / codes : 1;
  std::vector<folder::FolderName> sources;
  std::vector<folder::FolderName> dests;
  for (int i = 0; i < count; ++i) {
    folder::FolderName source{.LangPrefix = "",
                              .Year = 25,
                              .CourseCode = fmt::format("C{:02d}", i / variants + 1),
                              .Variant = fmt::format("{:02d}", i % variants + 1)};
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
