// Throughput and peak memory of the link rewriters over generated content
// (fixed seed, ~64 MB each; the PDF with object streams ~50 MB), beside
// plain copies of the same buffer.
//
// Every allocation of the process is counted (libqpdf's too), so each case
// also reports the most memory that one call held at once, as a multiple of
// its input size (peak_per_input_byte). The PDF cases also report the peak
// resident set size during one call (rss_peak_mb, the input included) and its
// growth over the size before the call, per input byte.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <malloc.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFWriter.hh>

#include "build_settings.h"
#include "replacer/folder_links.h"
#include "replacer/links.h"
#include "replacer/pdf/links.h"
#include "replacer/pdf/pdf.h"
#include "replacer/text.h"

namespace {

std::atomic<size_t> allocated{0};
std::atomic<size_t> peak{0};

void Count(void* p) {
  const size_t now = allocated.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  for (size_t seen = peak.load(); now > seen && !peak.compare_exchange_weak(seen, now);) {
  }
}

}  // namespace

void* operator new(size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  Count(p);
  return p;
}
void operator delete(void* p) noexcept {
  if (p == nullptr) return;
  allocated.fetch_sub(malloc_usable_size(p));
  std::free(p);
}
void operator delete(void* p, size_t) noexcept { operator delete(p); }

namespace {

constexpr size_t kSize = 64 << 20;
const std::string kHost = build_settings::kTutorialsHost;

// 2000 lesson IDs of four digits; the map sends every other one to another
// four-digit ID (or, with `longer`, to a five-digit one).
std::string LessonId(size_t n) { return std::to_string(1000 + n % 2000 * 4); }

idmap::IdMap Ids(bool longer) {
  idmap::IdMap ids;
  for (size_t n = 0; n < 2000; n += 2)
    ids[LessonId(n)] = std::to_string((longer ? 20000 : 9000) - n);
  return ids;
}

// HTML-like filler with the near misses a real page holds: other hosts,
// the host's words alone, "https://", "/tutorials/".
void AppendFiller(std::string& out, size_t bytes, std::mt19937& random) {
  static const std::vector<std::string> words = {"the ",
                                                 "casting ",
                                                 "mold ",
                                                 "of ",
                                                 "lesson ",
                                                 "and ",
                                                 "<p>",
                                                 "</p>\n",
                                                 "<div class=\"step\">",
                                                 "</div>\n",
                                                 "learn ",
                                                 "example ",
                                                 "https://example.org/docs/1 ",
                                                 "/tutorials/ ",
                                                 "<img src=\"img/a.png\" alt=\"\">",
                                                 "temperature ",
                                                 "pour ",
                                                 "steel ",
                                                 "sand ",
                                                 "2024 ",
                                                 "<li>",
                                                 "</li>",
                                                 "(see below). "};
  const size_t end = out.size() + bytes;
  while (out.size() < end) out += words[random() % words.size()];
}

std::string Link(size_t n) {
  return fmt::format("<a href=\"https://{}/tutorials/course-{}/{}\">Lesson {}</a>", kHost, n % 97,
                     LessonId(n), n);
}

// ~64 MB of HTML with one tutorial link per `spacing` bytes.
std::string Html(size_t spacing) {
  std::mt19937 random(42);
  std::string out;
  out.reserve(kSize + 4096);
  for (size_t n = 0; out.size() < kSize; ++n) {
    const std::string link = Link(n);
    AppendFiller(out, spacing - link.size(), random);
    out += link;
  }
  return out;
}

// ~64 MB laid out like a PDF: per ~4 KB a link annotation and a stream of
// random (compressed-looking) bytes, then a classic cross-reference table.
std::string Pdf() {
  std::mt19937 random(42);
  std::string out = "%PDF-1.7\n%\xe2\xe3\xcf\xd3\n";
  out.reserve(kSize + (kSize / 2048) * 20 + 8192);
  std::vector<size_t> offsets;
  for (size_t n = 0; out.size() < kSize; ++n) {
    offsets.push_back(out.size());
    out += fmt::format(
        "{} 0 obj\n<< /Type /Annot /Subtype /Link /Rect [72 700 300 720] /A << /S /URI /URI "
        "(https://{}/tutorials/course-{}/{}) >> >>\nendobj\n",
        offsets.size(), kHost, n % 97, LessonId(n));
    std::string data(3900, '\0');
    for (char& c : data) c = static_cast<char>(random());
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n<< /Length {} /Filter /FlateDecode >>\nstream\n", offsets.size(),
                       data.size());
    out += data;
    out += "\nendstream\nendobj\n";
  }
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size() + 1);
  for (const size_t offset : offsets) out += fmt::format("{:010} 00000 n \n", offset);
  out += fmt::format("trailer\n<< /Size {} >>\nstartxref\n{}\n%%EOF\n", offsets.size() + 1, xref);
  return out;
}

// ~50 MB as a PDF 1.5 producer writes it: 100 pages, each with 10 link
// annotations and 10 images of random (compressed-looking) bytes; qpdf puts
// every annotation and page into compressed object streams and writes a
// cross-reference stream.
std::string ObjectStreamPdf() {
  std::mt19937 random(42);
  constexpr int kPages = 100, kLinksPerPage = 10, kImagesPerPage = 10;
  constexpr size_t kImageSize = 50 * 1000;
  std::string out = "%PDF-1.5\n%\xe2\xe3\xcf\xd3\n";
  out.reserve(kPages * kImagesPerPage * (kImageSize + 200) + (1 << 20));
  std::vector<size_t> offsets(3);
  auto object = [&](int number, const std::string& body) {
    if (offsets.size() <= static_cast<size_t>(number)) offsets.resize(number + 1);
    offsets[number] = out.size();
    out += fmt::format("{} 0 obj\n{}\nendobj\n", number, body);
  };
  int next = 3;
  std::string kids;
  for (int page = 0; page < kPages; ++page) {
    const int page_number = next++;
    kids += fmt::format("{} 0 R ", page_number);
    std::string annots, images;
    for (int i = 0; i < kLinksPerPage; ++i) {
      const size_t n = static_cast<size_t>(page * kLinksPerPage + i);
      annots += fmt::format("{} 0 R ", next);
      object(next++,
             fmt::format("<< /Type /Annot /Subtype /Link /Rect [72 {} 300 {}] /A << /S /URI /URI "
                         "(https://{}/tutorials/course-{}/{}) >> >>",
                         700 - 20 * i, 720 - 20 * i, kHost, n % 97, LessonId(n)));
    }
    for (int i = 0; i < kImagesPerPage; ++i) {
      std::string data(kImageSize, '\0');
      for (char& c : data) c = static_cast<char>(random());
      images += fmt::format("/Im{} {} 0 R ", i, next);
      offsets.resize(std::max<size_t>(offsets.size(), next + 1));
      offsets[next] = out.size();
      out += fmt::format(
          "{} 0 obj\n<< /Type /XObject /Subtype /Image /Width 100 /Height 500 /ColorSpace "
          "/DeviceGray "
          "/BitsPerComponent 8 /Length {} /Filter /DCTDecode >>\nstream\n",
          next++, data.size());
      out += data;
      out += "\nendstream\nendobj\n";
    }
    object(page_number, fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] "
                                    "/Resources << /XObject << {}>> >> "
                                    "/Annots [{}] >>",
                                    images, annots));
  }
  object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  object(2, fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kPages));
  const size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", offsets.size());
  for (size_t i = 1; i < offsets.size(); ++i) out += fmt::format("{:010} 00000 n \n", offsets[i]);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", offsets.size(),
                     xref);

  QPDF qpdf;
  qpdf.processMemoryFile("bench", out.data(), out.size());
  QPDFWriter writer(qpdf);
  writer.setOutputMemory();
  writer.setObjectStreamMode(qpdf_o_generate);
  writer.setDecodeLevel(qpdf_dl_none);
  writer.setStaticID(true);
  writer.write();
  std::unique_ptr<Buffer> written(writer.getBuffer());
  return std::string(reinterpret_cast<const char*>(written->getBuffer()), written->getSize());
}

const std::string& SparseHtml() {
  static const std::string content = Html(4096);
  return content;
}
const std::string& DenseHtml() {
  static const std::string content = Html(200);
  return content;
}
const std::string& PdfFile() {
  static const std::string content = Pdf();
  return content;
}
const std::string& ObjectStreamPdfFile() {
  static const std::string content = ObjectStreamPdf();
  return content;
}

// A field of /proc/self/status in MB ("VmRSS", "VmHWM").
double StatusMb(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field + ":")) return std::stod(line.substr(field.size() + 1)) / 1024.0;
  }
  return 0;
}

// Runs `call` once and reports the peak resident set size while it ran:
// freed memory goes back to the system first, and the kernel's high-water
// mark is reset (Linux).
template <typename Call>
void ReportPeakRss(benchmark::State& state, size_t input_size, Call call) {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
  const double before = StatusMb("VmRSS");
  call();
  const double peak = StatusMb("VmHWM");
  state.counters["rss_peak_mb"] = peak;
  state.counters["rss_growth_per_input_byte"] =
      (peak - before) * 1024 * 1024 / static_cast<double>(input_size);
}

// Runs `call` once outside the timed loop and reports the most memory it
// held at once beyond what was allocated before, per input byte.
template <typename Call>
void ReportPeak(benchmark::State& state, size_t input_size, Call call) {
  const size_t before = allocated.load();
  peak.store(before);
  call();
  state.counters["peak_per_input_byte"] =
      static_cast<double>(peak.load() - before) / static_cast<double>(input_size);
}

template <typename Call>
void Run(benchmark::State& state, const std::string& input, Call call) {
  ReportPeak(state, input.size(), call);
  for (auto _ : state) call();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_Memcpy(benchmark::State& state, const std::string& (*input)()) {
  const std::string& in = input();
  std::string out(in.size(), '\0');
  Run(state, in, [&] {
    std::memcpy(out.data(), in.data(), in.size());
    benchmark::DoNotOptimize(out.data());
  });
}

void BM_StringCopy(benchmark::State& state, const std::string& (*input)()) {
  const std::string& in = input();
  Run(state, in, [&] {
    std::string out(in);
    benchmark::DoNotOptimize(out.data());
  });
}

// The candidate search alone: every host followed by "/tutorials/".
void BM_HostScan(benchmark::State& state, const std::string& (*input)()) {
  const std::string& in = input();
  Run(state, in, [&] {
    size_t found = 0;
    for (size_t at = 0; (at = replacer::FindHostPath(in, at)) != std::string::npos; ++at) ++found;
    benchmark::DoNotOptimize(found);
  });
}

// For comparison: the link pattern run by RE2 over the whole buffer.
void BM_Re2Scan(benchmark::State& state, const std::string& (*input)()) {
  const std::string& in = input();
  Run(state, in, [&] {
    re2::StringPiece match;
    for (size_t from = 0;
         replacer::TextLinkPattern().Match(in, from, in.size(), RE2::UNANCHORED, &match, 1);) {
      from = static_cast<size_t>(match.data() - in.data()) + match.size();
    }
  });
}

void BM_Text(benchmark::State& state, const std::string& (*input)()) {
  const std::string& in = input();
  const idmap::IdMap ids = Ids(false);
  Run(state, in, [&] {
    auto result = replacer::ReplaceInText(in, ids);
    benchmark::DoNotOptimize(result->content.data());
  });
  state.counters["links_replaced"] = static_cast<double>(replacer::ReplaceInText(in, ids)->count);
}

// The same with links into a source folder looked for and rewritten, as a
// copy with --rewrite-folder-links runs it (the inputs hold none).
void BM_TextFolderLinks(benchmark::State& state, const std::string& (*input)()) {
  const std::string& in = input();
  const idmap::IdMap ids = Ids(false);
  const replacer::FolderLinkRule rule{"lessons.example.com", "25X_01", "26X_01"};
  const replacer::FolderLinks folders{&rule, "26X_01/sub/page.html"};
  Run(state, in, [&] {
    auto result = replacer::ReplaceInText(in, ids, folders);
    benchmark::DoNotOptimize(result->content.data());
  });
}

void BM_Pdf(benchmark::State& state, const std::string& (*input)(), bool longer) {
  const std::string& in = input();
  const idmap::IdMap ids = Ids(longer);
  auto call = [&] {
    auto result = replacer::ReplaceInPDF(in, ids);
    benchmark::DoNotOptimize(result->content.data());
  };
  ReportPeakRss(state, in.size(), call);
  Run(state, in, call);
  state.counters["links_replaced"] = static_cast<double>(replacer::ReplaceInPDF(in, ids)->count);
  state.counters["input_mb"] = static_cast<double>(in.size()) / (1024 * 1024);
}

// Listing the links alone, as a read-only caller does.
void BM_PdfLinks(benchmark::State& state, const std::string& (*input)()) {
  const std::string& in = input();
  auto call = [&] {
    auto links = replacer::FindPdfLinks(in);
    benchmark::DoNotOptimize(links->data());
  };
  ReportPeakRss(state, in.size(), call);
  Run(state, in, call);
  state.counters["links"] = static_cast<double>(replacer::FindPdfLinks(in)->size());
}

BENCHMARK_CAPTURE(BM_Memcpy, sparse_html, SparseHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringCopy, sparse_html, SparseHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostScan, sparse_html, SparseHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Re2Scan, sparse_html, SparseHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Text, sparse_html, SparseHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Text, dense_html, DenseHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextFolderLinks, sparse_html, SparseHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_TextFolderLinks, dense_html, DenseHtml)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringCopy, pdf, PdfFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pdf, same_length_ids, PdfFile, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pdf, longer_ids_repaired, PdfFile, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_StringCopy, object_streams, ObjectStreamPdfFile)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_HostScan, object_streams, ObjectStreamPdfFile)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pdf, object_streams_same_length_ids, ObjectStreamPdfFile, false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Pdf, object_streams_longer_ids, ObjectStreamPdfFile, true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PdfLinks, object_streams, ObjectStreamPdfFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
