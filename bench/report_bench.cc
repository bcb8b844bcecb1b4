// The carry-over report at library scale: 2,000 folders with a few changed
// links each and with 200 each. Counts the page's bytes per link row (the
// page less the same page without links, over the links) and the time to
// render it. With REPORT_BENCH_OUT set, writes each single page there
// (report_<links>.html) for bench/report_load.py to open in Chromium.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "report/html.h"
#include "report/record.h"

namespace {

constexpr int kFolders = 2000;

std::vector<report::FolderRecord> Library(int links_per_folder) {
  std::vector<report::FolderRecord> folders;
  for (int f = 0; f < kFolders; ++f) {
    report::FolderRecord r;
    r.source = fmt::format("25Course{:03}PE{:02}_01/", f / 20, f % 20);
    r.dest = fmt::format("26Course{:03}PE{:02}_01/", f / 20, f % 20);
    r.course = fmt::format("Course{:03}PE{:02}", f / 20, f % 20);
    r.status = std::string(report::kCompleted);
    r.copied = 40;
    r.replaced = links_per_folder > 0 ? 10 : 0;
    for (int l = 0; l < links_per_folder; ++l) {
      const std::string path = fmt::format("https://learn.example.com/tutorials/lesson-{}/", l);
      r.changed.push_back({fmt::format("{}week-{}/page-{}.html", r.source, l / 10, l % 10),
                           fmt::format("line {}, column {}", 10 + l, 17),
                           path + std::to_string(10000 + l), path + std::to_string(20000 + l)});
    }
    folders.push_back(std::move(r));
  }
  return folders;
}

const report::RunInfo kRun{"coursecarry batch 25Course --execute --all --report r.html",
                           "lessons.example.com",
                           "25Course",
                           "ids.csv",
                           5000,
                           "2026-01-15T09:30:00+01:00",
                           3600,
                           "v1.0.0",
                           ""};

void BM_RenderLibrary(benchmark::State& state) {
  const int links = static_cast<int>(state.range(0));
  const std::vector<report::FolderRecord> folders = Library(links);
  // Rows are measured on the page with every link listed, whatever its size.
  const size_t bare = report::RenderPage(kRun, Library(0)).size();
  const size_t listed = report::RenderPage(kRun, folders, {}, SIZE_MAX).size();
  std::string page;
  for (auto _ : state) {
    page = report::RenderPage(kRun, folders);
    benchmark::DoNotOptimize(page.data());
  }
  state.counters["listed_MB"] = static_cast<double>(listed) / 1e6;
  state.counters["page_MB"] = static_cast<double>(page.size()) / 1e6;
  if (links > 0) {
    state.counters["bytes_per_link_row"] =
        static_cast<double>(listed - bare) / (static_cast<double>(links) * kFolders);
  }
  if (const char* out = std::getenv("REPORT_BENCH_OUT")) {
    std::ofstream(fmt::format("{}/report_{}.html", out, links)) << page;
    std::ofstream(fmt::format("{}/folder_{}.html", out, links))
        << report::RenderPage(kRun, std::span(folders).subspan(0, 1), "index.html");
  }
}
BENCHMARK(BM_RenderLibrary)->Arg(5)->Arg(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
