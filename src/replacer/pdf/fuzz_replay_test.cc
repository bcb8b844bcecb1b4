// Runs the PDF fuzz target over its seeds and fixed mutations of them in the
// normal builds, where the structure pass is built in (the libFuzzer build
// cannot compile libqpdf's headers): links whose IDs the fuzz maps hold,
// bytes changed, inserted and cut. A broken invariant aborts the test.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "replacer/pdf/test_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void FuzzOne(const std::string& input) {
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

TEST(PdfFuzzReplayTest, SeedsAndTheirMutationsKeepTheInvariants) {
  LLVMFuzzerInitialize(nullptr, nullptr);
  std::mt19937 random(7);
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(REPLACER_PDF_SEEDS)) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    const std::string seed = bytes.str();
    ++seeds;
    FuzzOne(seed);
    // The seeds' links end in 99, which no fuzz map holds.
    for (const char* id : {"1", "2", "12", "22", "333", "0"}) {
      const std::string linked =
          replacer::testing_support::ReplaceAll(seed, "/99", std::string("/") + id);
      FuzzOne(linked);
      for (int i = 0; i < 40; ++i) {
        std::string mutated = linked;
        for (int n = 1 + static_cast<int>(random() % 3); n > 0 && !mutated.empty(); --n) {
          const size_t at = random() % mutated.size();
          switch (random() % 3) {
            case 0:
              mutated[at] = static_cast<char>(random());
              break;
            case 1:
              mutated.insert(at, 1, "0123456789/()<>\\ "[random() % 17]);
              break;
            default:
              mutated.erase(at, 1 + random() % 8);
              break;
          }
        }
        FuzzOne(mutated);
      }
    }
  }
  EXPECT_GE(seeds, 4);
}

}  // namespace
