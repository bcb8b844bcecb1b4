// What a short background job costs the process beside its caller's work: on
// a thread made for it and ended after it (std::async, which the ACL read
// beside each object used), against one checked out of the kept threads
// (base/kept_thread.h) and given back after it. The job mallocs and frees a
// few blocks of a request's sizes, so that a thread's end pays its malloc
// cache flush as a real one does. CPU time is the whole process's (every
// thread), per job; with several callers at once, as a worker pool runs them.
#include <cstdlib>
#include <future>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/kept_thread.h"

namespace {

void Job() {
  std::vector<void*> blocks;
  blocks.reserve(32);
  for (size_t i = 0; i < 32; ++i) {
    void* block = std::malloc(64 + (i * 997) % 4096);
    benchmark::DoNotOptimize(block);
    blocks.push_back(block);
  }
  for (void* block : blocks) std::free(block);
}

void BM_NewThreadPerJob(benchmark::State& state) {
  for (auto _ : state) std::async(std::launch::async, Job).get();
  state.SetItemsProcessed(state.iterations());
}

void BM_KeptThreadPerJob(benchmark::State& state) {
  for (auto _ : state) {
    base::KeptThread kept;
    kept.Start(Job);
    kept.Wait();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_JobInline(benchmark::State& state) {
  for (auto _ : state) Job();
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_NewThreadPerJob)->MeasureProcessCPUTime()->UseRealTime()->ThreadRange(1, 16);
BENCHMARK(BM_KeptThreadPerJob)->MeasureProcessCPUTime()->UseRealTime()->ThreadRange(1, 16);
BENCHMARK(BM_JobInline)->MeasureProcessCPUTime()->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
