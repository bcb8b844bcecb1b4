// Room for large buffers (downloaded bodies, rewritten objects) that is cheap
// to fill the first time. Filling fresh memory costs a page fault per 4 KiB
// page, which for buffers of megabytes is slower than copying the bytes; the
// kernel backs memory that asks for it with 2 MiB pages instead (transparent
// huge pages, granted to regions that ask when the system's mode is
// "madvise"), which cuts those faults 512-fold. Stateless; thread-safe.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// Buffers from this size up ask for huge pages: below it a buffer spans too
// few of them to matter, and glibc serves it from memory it already holds.
inline constexpr size_t kLargeBufferBytes = size_t{4} << 20;

// Makes `buffer`'s capacity at least `size` bytes, its content kept. When
// that takes new storage of kLargeBufferBytes or more, the storage asks the
// kernel for huge pages before any of it is written.
void ReserveLarge(std::string& buffer, size_t size);

// Buffers from this size up are mapped on their own and unmapped when freed.
inline constexpr size_t kReturnedBufferBytes = size_t{1} << 20;

// Makes the allocator hand every freed buffer of kReturnedBufferBytes or more
// straight back to the kernel. By default glibc raises that threshold each
// time such a buffer is freed (up to 32 MiB), after which freed bodies stay
// in the freeing thread's arena: with many workers the process's memory
// becomes the sum of every arena's high-water mark, whatever a memory budget
// says. Call once, before the threads start.
void ReturnLargeBuffersWhenFreed();

}  // namespace base
