#include "replacer/pdf/qpdf.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <tuple>

#include <fmt/format.h>
#include <qpdf/BufferInputSource.hh>
#include <qpdf/Pl_Discard.hh>
#include <qpdf/QPDFCryptoProvider.hh>
#include <qpdf/QPDFExc.hh>
#include <qpdf/QPDFLogger.hh>
#include <qpdf/QPDFTokenizer.hh>

#include "replacer/pdf/structure.h"

namespace replacer {
namespace {

// Files are opened under this name; qpdf puts it in front of its messages,
// and QpdfFailure leaves it out again.
constexpr char kName[] = "pdf";

// Nested direct objects deeper than this are not searched for links; qpdf
// itself refuses to parse objects nested much deeper.
constexpr int kMaxDepth = 200;

void Collect(QPDFObjectHandle object, QPDFObjGen owner, int depth, std::vector<LinkString>& out) {
  if (depth > kMaxDepth || (depth > 0 && object.isIndirect())) return;  // walked on its own
  if (object.isStream()) {
    Collect(object.getDict(), owner, depth + 1, out);
  } else if (object.isArray()) {
    for (QPDFObjectHandle& item : object.aitems()) Collect(item, owner, depth + 1, out);
  } else if (object.isDictionary()) {
    for (auto& [key, value] : object.ditems()) {
      if (key == "/URI" && value.isString()) {
        out.push_back({value.isIndirect() ? value.getObjGen() : owner, value.getStringValue(),
                       value.getParsedOffset()});
      }
      Collect(value, owner, depth + 1, out);
    }
  }
}

// Whether the name at `at` ("/...") may be /URI: written plainly, or with a
// "#xx" escape among its first three characters.
bool MayNameUri(std::string_view pdf, size_t at) {
  const std::string_view name = pdf.substr(at + 1, 3);
  return name == "URI" || name.starts_with("#") || name.starts_with("U#") ||
         name.starts_with("UR#");
}

// The objects whose text may hold a /URI key.
std::vector<QPDFObjGen> Candidates(QPDF& qpdf, std::string_view pdf) {
  std::vector<QPDFObjGen> candidates;
  std::vector<std::pair<size_t, QPDFObjGen>> plain;  // by offset
  for (const auto& [object, entry] : qpdf.getXRefTable()) {
    if (entry.getType() == 1) {
      plain.emplace_back(static_cast<size_t>(entry.getOffset()), object);
    } else if (entry.getType() == 2) {
      candidates.push_back(object);
    }
  }
  std::sort(plain.begin(), plain.end());
  // An object's text lies between its offset and the next object's.
  std::vector<bool> marked(plain.size());
  for (size_t at = 0; (at = pdf.find('/', at)) != std::string_view::npos; ++at) {
    if (!MayNameUri(pdf, at)) continue;
    const auto after =
        std::upper_bound(plain.begin(), plain.end(), at,
                         [](size_t pos, const auto& entry) { return pos < entry.first; });
    if (after != plain.begin()) marked[static_cast<size_t>(after - plain.begin()) - 1] = true;
  }
  for (size_t i = 0; i < plain.size(); ++i) {
    if (marked[i]) candidates.push_back(plain[i].second);
  }
  std::sort(candidates.begin(), candidates.end());
  return candidates;
}

// The end of a decoding pipeline that keeps nothing and throws once more
// than its limit has come through. qpdf catches what a pipeline throws and
// reports the stream as undecodable, so the limit is also remembered.
class DecodedSizeLimit : public Pipeline {
 public:
  explicit DecodedSizeLimit(uint64_t limit)
      : Pipeline("decoded size limit", nullptr), limit_(limit) {}
  void write(unsigned char const*, size_t len) override {
    total_ += len;
    if (total_ > limit_) {
      passed_ = true;
      throw std::runtime_error(fmt::format("{}{} bytes", kDecodeLimitMessage, limit_));
    }
  }
  void finish() override {}
  bool passed() const { return passed_; }

 private:
  const uint64_t limit_;
  uint64_t total_ = 0;
  bool passed_ = false;
};

[[noreturn]] void ThrowPassed(uint64_t limit) {
  throw std::runtime_error(fmt::format("{}{} bytes", kDecodeLimitMessage, limit));
}

// The offset after the file's last "startxref".
std::optional<qpdf_offset_t> LastCrossReference(std::string_view pdf) {
  const size_t at = pdf.rfind("startxref");
  if (at == std::string_view::npos) return std::nullopt;
  size_t i = at + 9;
  while (i < pdf.size() && (pdf[i] == ' ' || pdf[i] == '\r' || pdf[i] == '\n')) ++i;
  qpdf_offset_t offset = 0;
  const auto [end, ec] = std::from_chars(pdf.data() + i, pdf.data() + pdf.size(), offset);
  if (ec != std::errc() || end == pdf.data() + i) return std::nullopt;
  return offset;
}

// qpdf decodes a cross-reference stream whole while it opens the file,
// before anything can be counted: each stream of the /Prev chain from the
// last "startxref" is decoded into `sink` first. What cannot be read here is
// left for qpdf to report.
void CountCrossReferenceStreams(std::string_view pdf, const std::shared_ptr<InputSource>& input,
                                DecodedSizeLimit& sink, uint64_t limit) {
  QPDF scratch;  // holds the stream objects made for decoding
  scratch.emptyPDF();
  std::set<qpdf_offset_t> seen;
  std::optional<qpdf_offset_t> next = LastCrossReference(pdf);
  while (next && *next >= 0 && static_cast<size_t>(*next) < pdf.size() &&
         seen.insert(*next).second) {
    try {
      input->seek(*next, SEEK_SET);
      next.reset();
      QPDFTokenizer tokenizer;
      // "N G obj": a classic table ("xref") has no stream to decode.
      for (int i = 0; i < 3; ++i) {
        const QPDFTokenizer::Token token = tokenizer.readToken(input, "", true);
        const bool expected =
            i < 2 ? token.getType() == QPDFTokenizer::tt_integer
                  : token.getType() == QPDFTokenizer::tt_word && token.getValue() == "obj";
        if (!expected) return;
      }
      bool empty = false;
      QPDFObjectHandle dict =
          QPDFObjectHandle::parse(input, "xref stream", tokenizer, empty, nullptr, &scratch);
      const QPDFTokenizer::Token keyword = tokenizer.readToken(input, "", true);
      if (!dict.isDictionary() || keyword.getValue() != "stream") return;
      size_t data = static_cast<size_t>(input->tell());
      if (pdf.substr(data, 2) == "\r\n") {
        data += 2;
      } else if (data < pdf.size() && (pdf[data] == '\n' || pdf[data] == '\r')) {
        data += 1;
      }
      QPDFObjectHandle length = dict.getKey("/Length");
      if (!length.isInteger() || length.getIntValue() < 0 || data > pdf.size()) return;
      const size_t size = std::min(static_cast<size_t>(length.getIntValue()), pdf.size() - data);
      QPDFObjectHandle stream =
          QPDFObjectHandle::newStream(&scratch, std::string(pdf.substr(data, size)));
      QPDFObjectHandle decoding = QPDFObjectHandle::newDictionary();
      for (const char* key : {"/Filter", "/DecodeParms"}) {
        if (dict.hasKey(key)) decoding.replaceKey(key, dict.getKey(key));
      }
      decoding.replaceKey("/Length", QPDFObjectHandle::newInteger(static_cast<long long>(size)));
      stream.replaceDict(decoding);
      stream.pipeStreamData(&sink, 0, qpdf_dl_specialized, true);
      if (sink.passed()) ThrowPassed(limit);
      QPDFObjectHandle prev = dict.getKey("/Prev");
      if (prev.isInteger()) next = prev.getIntValue();
    } catch (const std::exception&) {
      if (sink.passed()) ThrowPassed(limit);
      return;
    }
  }
}

// Decodes every object stream of the file, one after another, into `sink`.
void CountObjectStreams(QPDF& qpdf, DecodedSizeLimit& sink, uint64_t limit) {
  std::set<int> streams;
  for (const auto& [object, entry] : qpdf.getXRefTable()) {
    if (entry.getType() == 2) streams.insert(entry.getObjStreamNumber());
  }
  for (const int number : streams) {
    QPDFObjectHandle stream = qpdf.getObject(number, 0);
    if (!stream.isStream()) continue;  // qpdf fails on it when it is read
    stream.pipeStreamData(&sink, 0, qpdf_dl_specialized);
    if (sink.passed()) ThrowPassed(limit);
  }
}

}  // namespace

base::Result<std::unique_ptr<QpdfDocument>> OpenQpdf(std::string_view pdf, uint64_t decode_limit) {
  // libqpdf makes two process-wide objects at first use, each a function's
  // static: the default logger, of which every QPDF object takes a share,
  // and the crypto provider registry, whose map of providers every
  // encrypted file (and every string encrypted here) looks its provider up
  // in. The static's guard orders the making before every later use, but a
  // thread that finds the guard already set passes it with a plain load in
  // libqpdf's uninstrumented code, which the thread checker cannot see, so
  // it took the registry's first lookups on another thread for a race with
  // its making. Both are only read afterwards (no provider is registered or
  // chosen here). Making them once here, before any thread opens a PDF,
  // gives every thread an ordering the checker sees.
  static std::once_flag shared_objects;
  std::call_once(shared_objects, [] {
    (void)QPDFLogger::defaultLogger();
    (void)QPDFCryptoProvider::getDefaultProvider();
  });
  auto document = std::make_unique<QpdfDocument>();
  try {
    // qpdf only reads through the buffer; it never writes to the file.
    document->bytes = std::make_unique<Buffer>(
        reinterpret_cast<unsigned char*>(const_cast<char*>(pdf.data())), pdf.size());
    document->input = std::make_shared<BufferInputSource>(kName, document->bytes.get());
    document->qpdf = std::make_unique<QPDF>();
    QPDF& qpdf = *document->qpdf;
    auto logger = QPDFLogger::create();
    auto discard = std::make_shared<Pl_Discard>();
    logger->setInfo(discard);
    logger->setWarn(discard);
    logger->setError(discard);
    qpdf.setLogger(logger);
    qpdf.setSuppressWarnings(true);
    qpdf.setAttemptRecovery(false);
    DecodedSizeLimit decoded(decode_limit);
    CountCrossReferenceStreams(pdf, document->input, decoded, decode_limit);
    qpdf.processInputSource(document->input);
    CountObjectStreams(qpdf, decoded, decode_limit);
    TakeQpdfWarnings(qpdf, document->warnings);
  } catch (const std::exception& e) {
    return std::unexpected(QpdfFailure(e));
  }
  return document;
}

base::Error QpdfFailure(const std::exception& e) {
  const auto* qpdf = dynamic_cast<const QPDFExc*>(&e);
  if (qpdf == nullptr) return base::Error(e.what());
  std::string where = qpdf->getObject();
  if (qpdf->getFilePosition() > 0) {
    where += fmt::format("{}offset {}", where.empty() ? "" : " at ", qpdf->getFilePosition());
  }
  return base::Error(where.empty() ? qpdf->getMessageDetail()
                                   : where + ": " + qpdf->getMessageDetail());
}

void TakeQpdfWarnings(QPDF& qpdf, std::vector<std::string>& out) {
  if (!qpdf.anyWarnings()) return;
  // Only these leave every object's value as the file means it: a stream
  // whose data qpdf found past a wrong /Length, or an object whose
  // "endobj" (or "endstream") is missing or misplaced. Any other warning
  // (an object read as null, a token read as something else) may hide a
  // link, and fails the reading.
  static constexpr std::string_view kReadPast[] = {
      "stream length",      "stream keyword", "expected endobj",
      "expected endstream", "/Length key",    "recovered stream length",
  };
  for (const QPDFExc& warning : qpdf.getWarnings()) {
    const std::string& detail = warning.getMessageDetail();
    if (std::none_of(std::begin(kReadPast), std::end(kReadPast), [&](std::string_view known) {
          return detail.find(known) != std::string::npos;
        })) {
      throw warning;
    }
    out.push_back(QpdfFailure(warning).message());
  }
}

std::vector<LinkString> CollectLinkStrings(QPDF& qpdf, std::string_view pdf) {
  std::vector<LinkString> links;
  for (const QPDFObjGen& object : Candidates(qpdf, pdf))
    Collect(qpdf.getObject(object), object, 0, links);
  // An indirect string that several actions name is one link.
  auto key = [](const LinkString& link) { return std::tie(link.owner, link.offset, link.uri); };
  std::sort(links.begin(), links.end(),
            [&](const LinkString& a, const LinkString& b) { return key(a) < key(b); });
  links.erase(
      std::unique(links.begin(), links.end(),
                  [&](const LinkString& a, const LinkString& b) { return key(a) == key(b); }),
      links.end());
  return links;
}

}  // namespace replacer
