// What writing a large new buffer costs on this machine, apart from any
// rewriting: the same copy of 64 MB (and 8 MB) into a buffer that exists, into
// a new std::string, into fresh anonymous memory with 4 KiB pages, and into
// fresh memory that asks for transparent huge pages (madvise MADV_HUGEPAGE;
// the kernel grants them only to regions that ask when its mode is
// "madvise"). The gap between the first and the others is first-touch page
// faults, which every rewriter output and every downloaded body pays. Then a
// body arriving in 16 KiB pieces (what libcurl hands over), kept in a string
// that doubles as it grows, reserved once with base::ReserveLarge, or grown
// through ReserveLarge in steps that follow what has arrived.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include "base/large_buffer.h"

namespace {

constexpr size_t kHugePage = size_t{2} << 20;

std::string Input(size_t size) {
  std::string input(size, 'x');
  for (size_t i = 0; i < size; i += 4096) input[i] = static_cast<char>(i / 4096);
  return input;
}

void BM_IntoBufferKept(benchmark::State& state) {
  const std::string input = Input(static_cast<size_t>(state.range(0)) << 20);
  std::vector<char> out(input.size());
  for (auto _ : state) {
    std::memcpy(out.data(), input.data(), input.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_IntoNewString(benchmark::State& state) {
  const std::string input = Input(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    std::string out(input);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

// Fresh anonymous memory aligned to a huge page, with or without asking for
// huge pages, filled once and returned.
void CopyIntoFresh(benchmark::State& state, bool huge) {
  const std::string input = Input(static_cast<size_t>(state.range(0)) << 20);
  const size_t length = (input.size() + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
  for (auto _ : state) {
    void* raw = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
      state.SkipWithError("mmap failed");
      return;
    }
    auto* out = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(raw) + kHugePage - 1) &
                                        ~uintptr_t{kHugePage - 1});
    if (huge) madvise(out, input.size(), MADV_HUGEPAGE);
    std::memcpy(out, input.data(), input.size());
    benchmark::DoNotOptimize(out);
    benchmark::ClobberMemory();
    munmap(raw, length);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_IntoFreshPages(benchmark::State& state) { CopyIntoFresh(state, false); }
void BM_IntoFreshHugePages(benchmark::State& state) { CopyIntoFresh(state, true); }

// A body of the given size in 16 KiB pieces.
void Receive(benchmark::State& state, bool reserve_once) {
  const std::string input = Input(static_cast<size_t>(state.range(0)) << 20);
  constexpr size_t kPiece = 16 << 10;
  for (auto _ : state) {
    std::string body;
    if (reserve_once) base::ReserveLarge(body, input.size());
    for (size_t at = 0; at < input.size(); at += kPiece) {
      const size_t n = std::min(kPiece, input.size() - at);
      if (body.size() + n > body.capacity())
        body.reserve(std::max(body.capacity() * 2, body.size() + n));
      body.append(input, at, n);
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_ReceiveDoubling(benchmark::State& state) { Receive(state, false); }
void BM_ReceiveReservedLarge(benchmark::State& state) { Receive(state, true); }

// The download path's policy: with a declared length, room grows by as much
// as has arrived (1 MiB to 64 MiB at a time, never past the declared
// length) through ReserveLarge, so a header alone reserves nothing.
void BM_ReceiveGrowingWithArrivals(benchmark::State& state) {
  const std::string input = Input(static_cast<size_t>(state.range(0)) << 20);
  constexpr size_t kPiece = 16 << 10;
  constexpr size_t kFirstStep = size_t{1} << 20;
  constexpr size_t kMaxStep = size_t{64} << 20;
  for (auto _ : state) {
    std::string body;
    for (size_t at = 0; at < input.size(); at += kPiece) {
      const size_t n = std::min(kPiece, input.size() - at);
      const size_t arrived = body.size() + n;
      if (arrived > body.capacity()) {
        const size_t step = std::clamp(arrived, kFirstStep, kMaxStep);
        base::ReserveLarge(body, std::max(arrived, std::min(input.size(), arrived + step)));
      }
      body.append(input, at, n);
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

}  // namespace

BENCHMARK(BM_IntoBufferKept)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntoNewString)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntoFreshPages)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IntoFreshHugePages)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveDoubling)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveReservedLarge)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReceiveGrowingWithArrivals)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
