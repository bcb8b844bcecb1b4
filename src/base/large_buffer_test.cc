/*
 * Tests ReserveLarge by finding, in /proc/self/smaps, the mapping that holds a buffer's storage
 * and checking its VmFlags for hg. That flag must appear just for sizes from kLargeBufferBytes up,
 * and content and sufficient existing storage must be kept.
 */
#include "base/large_buffer.h"

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace base {
namespace {

// The VmFlags line of the mapping in /proc/self/smaps that holds `address`
// ("hg" marks memory that asked for huge pages).
std::string VmFlagsAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    uintptr_t begin = 0, end = 0;
    char dash = 0;
    std::istringstream range(line);
    // Range header lines parse as hex BEGIN-END and decide whether the VmFlags lines that follow
    // belong to the mapping holding `at`.
    if (range >> std::hex >> begin >> dash >> end && dash == '-') {
      inside = begin <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return "";
}

TEST(ReserveLargeTest, KeepsTheContentAndAsksForHugePagesOnlyForLargeBuffers) {
  struct Case {
    size_t size;
    bool huge;
  };
  // One byte below kLargeBufferBytes must not ask for huge pages, while the threshold itself must.
  for (const Case c : {Case{1000, false}, Case{kLargeBufferBytes - 1, false},
                       Case{kLargeBufferBytes, true}, Case{64 << 20, true}}) {
    std::string buffer = "kept";
    ReserveLarge(buffer, c.size);
    EXPECT_EQ(buffer, "kept") << c.size;
    EXPECT_GE(buffer.capacity(), c.size);
    // Past the first page, which holds the allocator's header.
    const std::string flags = VmFlagsAt(buffer.data() + 8192);
    ASSERT_FALSE(flags.empty()) << c.size;
    EXPECT_EQ(flags.find(" hg") != std::string::npos, c.huge) << c.size << ": " << flags;
  }
}

TEST(ReserveLargeTest, EnoughRoomAlreadyChangesNothing) {
  std::string buffer(100, 'x');
  buffer.reserve(kLargeBufferBytes * 2);
  const char* data = buffer.data();
  // Capacity already exceeds the size, so ReserveLarge returns early and the data pointer stays
  // the same.
  ReserveLarge(buffer, kLargeBufferBytes);
  EXPECT_EQ(buffer.data(), data);
  EXPECT_EQ(buffer, std::string(100, 'x'));
}

}  // namespace
}  // namespace base
