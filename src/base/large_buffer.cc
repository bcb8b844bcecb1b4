#include "base/large_buffer.h"

#include <cstdint>

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace base {
namespace {

// Advises the whole pages inside [data, data + size). Advice is a hint: a
// kernel without huge pages, or one that refuses, leaves the memory as it
// was, so the result is not checked.
void AdviseHugePages(char* data, size_t size) {
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

void ReturnLargeBuffersWhenFreed() {
  // Setting the threshold also turns its dynamic adjustment off.
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kReturnedBufferBytes));
}

void ReserveLarge(std::string& buffer, size_t size) {
  if (size <= buffer.capacity()) return;
  if (size < kLargeBufferBytes) {
    buffer.reserve(size);
    return;
  }
  // reserve() would copy the content into the new storage before it could be
  // advised, so the storage is taken empty, advised, then filled.
  std::string grown;
  grown.reserve(size);
  AdviseHugePages(grown.data(), grown.capacity());
  grown.append(buffer);
  buffer.swap(grown);
}

}  // namespace base
