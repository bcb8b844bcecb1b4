// Throughput of container rewriting (MB/s of archive) beside a plain
// unzip/zip round trip of the same archive (every entry inflated and
// deflated again with zlib's default level, what a rewriter that rebuilds
// the archive pays), over a generated presentation: 200 slides whose
// relationships and text link to lessons (half of the IDs in the map) and
// 40 images of 1 MB of random bytes each (deflated, as writers store them).
//
// bench/container_roundtrip runs the rewrite beside the zip and unzip
// programs on one file. `peak_memory` rewrites a generated .pptx of about 200 MB once and reports
// the peak resident set size during that call (the input included; the
// kernel's high-water mark is reset first) and its growth per input byte.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <sys/resource.h>
#include <zlib.h>

#include "build_settings.h"
#include "replacer/container.h"
#include "replacer/zip_test_support.h"

namespace {

using replacer::testing::MakeZip;
using replacer::testing::ZipEntry;

const std::string kLink =
    std::string("https://") + build_settings::kTutorialsHost + "/tutorials/x/";

idmap::IdMap Ids() {
  idmap::IdMap ids;
  for (int i = 0; i < 1000; i += 2) ids[std::to_string(1000 + i)] = std::to_string(5000 + i);
  return ids;
}

std::string Presentation(int slides, int images, size_t image_size) {
  std::mt19937 random(7);
  std::vector<ZipEntry> entries;
  entries.push_back({.name = "[Content_Types].xml", .content = std::string(2000, 'T')});
  for (int s = 1; s <= slides; ++s) {
    std::string slide = "<p:sld><p:cSld><p:spTree>";
    for (int i = 0; i < 40; ++i) {
      slide +=
          fmt::format("<a:p><a:r><a:t>Paragraph {} of slide {} with some words</a:t></a:r>", i, s);
      slide += fmt::format("<a:hlinkClick r:id=\"rId{}\"/></a:p>", i);
    }
    slide += "</p:spTree></p:cSld></p:sld>";
    std::string rels = "<Relationships>";
    for (int i = 0; i < 4; ++i) {
      rels += fmt::format("<Relationship Id=\"rId{}\" Target=\"{}{}\" TargetMode=\"External\"/>", i,
                          kLink, 1000 + (s * 4 + i) % 1000);
    }
    rels += "</Relationships>";
    entries.push_back({.name = fmt::format("ppt/slides/slide{}.xml", s), .content = slide});
    entries.push_back({.name = fmt::format("ppt/slides/_rels/slide{}.xml.rels", s),
                       .content = rels,
                       .descriptor = true});
  }
  for (int i = 1; i <= images; ++i) {
    std::string image(image_size, '\0');
    for (char& c : image) c = static_cast<char>(random());
    entries.push_back({.name = fmt::format("ppt/media/image{}.png", i), .content = image});
  }
  return MakeZip(entries);
}

// The generated presentation, or the file CONTAINER_BENCH_FILE names (so
// that bench/container_roundtrip times this beside zip and unzip on one file).
const std::string& Archive() {
  static const std::string archive = [] {
    if (const char* path = std::getenv("CONTAINER_BENCH_FILE")) {
      std::ifstream in(path, std::ios::binary);
      return std::string(std::istreambuf_iterator<char>(in), {});
    }
    return Presentation(200, 40, 1 << 20);
  }();
  return archive;
}

void BM_ReplaceInContainer(benchmark::State& state) {
  const std::string& archive = Archive();
  const idmap::IdMap ids = Ids();
  int64_t count = 0;
  for (auto _ : state) {
    auto got = replacer::ReplaceInContainer(archive, ids);
    if (!got) state.SkipWithError(got.error().message().c_str());
    count = got->count;
    benchmark::DoNotOptimize(got->content.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
  state.counters["links"] = static_cast<double>(count);
  state.counters["archive_mb"] = static_cast<double>(archive.size()) / 1e6;
}
BENCHMARK(BM_ReplaceInContainer)->Unit(benchmark::kMillisecond);

// Every entry inflated and deflated again: the floor of a rewriter that
// rebuilds the whole archive.
void BM_UnzipZipRoundTrip(benchmark::State& state) {
  const std::string& archive = Archive();
  std::string piece(1 << 20, '\0');
  for (auto _ : state) {
    size_t at = 0;
    size_t out_bytes = 0;
    while (at + 30 <= archive.size() && archive.compare(at, 4, "PK\3\4") == 0) {
      auto u16 = [&](size_t p) {
        return static_cast<size_t>(static_cast<uint8_t>(archive[p])) |
               static_cast<size_t>(static_cast<uint8_t>(archive[p + 1])) << 8;
      };
      auto u32 = [&](size_t p) { return u16(p) | u16(p + 2) << 16; };
      const bool descriptor = u16(at + 6) & 8;
      size_t data = at + 30 + u16(at + 26) + u16(at + 28);
      // Sizes of entries with descriptors are only after the data: inflate to find the end.
      z_stream in{};
      inflateInit2(&in, -MAX_WBITS);
      in.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(archive.data() + data));
      in.avail_in = static_cast<uInt>(archive.size() - data);
      std::string plain;
      int status = Z_OK;
      while (status == Z_OK) {
        in.next_out = reinterpret_cast<Bytef*>(piece.data());
        in.avail_out = static_cast<uInt>(piece.size());
        status = inflate(&in, Z_NO_FLUSH);
        plain.append(piece.data(), piece.size() - in.avail_out);
      }
      const size_t consumed = in.total_in;
      inflateEnd(&in);
      (void)u32;
      z_stream out{};
      deflateInit2(&out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
      std::string packed(deflateBound(&out, plain.size()), '\0');
      out.next_in = reinterpret_cast<Bytef*>(plain.data());
      out.avail_in = static_cast<uInt>(plain.size());
      out.next_out = reinterpret_cast<Bytef*>(packed.data());
      out.avail_out = static_cast<uInt>(packed.size());
      deflate(&out, Z_FINISH);
      out_bytes += out.total_out;
      deflateEnd(&out);
      at = data + consumed + (descriptor ? 16 : 0);
    }
    benchmark::DoNotOptimize(out_bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * archive.size()));
}
BENCHMARK(BM_UnzipZipRoundTrip)->Unit(benchmark::kMillisecond);

long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return 0;
}

void BM_PeakMemory200MbPptx(benchmark::State& state) {
  const std::string archive = Presentation(400, 190, 1 << 20);
  const idmap::IdMap ids = Ids();
  for (auto _ : state) {
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = PeakRssKb();
    auto got = replacer::ReplaceInContainer(archive, ids);
    if (!got) state.SkipWithError(got.error().message().c_str());
    const long peak = PeakRssKb();
    state.counters["archive_mb"] = static_cast<double>(archive.size()) / 1e6;
    state.counters["rss_peak_mb"] = static_cast<double>(peak) / 1024;
    state.counters["rss_growth_per_input_byte"] =
        static_cast<double>(peak - before) * 1024 / static_cast<double>(archive.size());
  }
}
BENCHMARK(BM_PeakMemory200MbPptx)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
