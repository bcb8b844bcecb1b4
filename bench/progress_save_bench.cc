// How many folders a second 200 workers can enter into the batch progress
// record when each waits until its "not finished" entry is on disk: through
// the one coalescing writer, beside every worker saving the whole record
// itself under the record's lock. The files go to a directory under the
// working directory (run it from a disk, not a tmpfs, to count real syncs).
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "run/progress.h"
#include "run/progress_saver.h"

namespace {

constexpr int kWorkers = 200;

std::string ScratchDir() {
  char tmpl[] = "progress_save_bench_XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  return tmpl;
}

// Every worker starts `folders` folders one after another, waiting for the
// save that holds each start, then completes it.
template <typename StartAndComplete>
void RunWorkers(int folders, StartAndComplete step) {
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    workers.emplace_back([&, w] {
      for (int f = 0; f < folders; ++f) step("25W" + std::to_string(w) + "x" + std::to_string(f));
    });
  }
  for (std::thread& t : workers) t.join();
}

void BM_CoalescingWriter(benchmark::State& state) {
  const int folders = static_cast<int>(state.range(0));
  const std::string dir = ScratchDir();
  for (auto _ : state) {
    run::Progress progress(kWorkers * folders, "");
    run::ProgressSaver saver(progress, dir + "/progress.json");
    RunWorkers(folders, [&](const std::string& name) {
      progress.markStarted(name);
      benchmark::DoNotOptimize(saver.Save());
      progress.markCompleted(name, 25, 3);
      saver.Request();
    });
    saver.Finish();
  }
  state.SetItemsProcessed(state.iterations() * kWorkers * folders);
  std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_CoalescingWriter)->Arg(5)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_EveryWorkerSaves(benchmark::State& state) {
  const int folders = static_cast<int>(state.range(0));
  const std::string dir = ScratchDir();
  for (auto _ : state) {
    run::Progress progress(kWorkers * folders, "");
    RunWorkers(folders, [&](const std::string& name) {
      progress.markStarted(name);
      benchmark::DoNotOptimize(progress.save(dir + "/progress.json"));
      progress.markCompleted(name, 25, 3);
      benchmark::DoNotOptimize(progress.save(dir + "/progress.json"));
    });
  }
  state.SetItemsProcessed(state.iterations() * kWorkers * folders);
  std::system(("rm -rf " + dir).c_str());
}
BENCHMARK(BM_EveryWorkerSaves)->Arg(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
