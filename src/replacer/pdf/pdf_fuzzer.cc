// ReplaceInPDF on arbitrary content: never crashes and leaves its input
// alone. For content whose structure libqpdf cannot read it changes only
// digit runs (IDs and the numbers that move with them), returns the input
// when it counts nothing, and counts what a literal two-buffer rewrite
// counts; with a map whose IDs keep their length (chains included) its
// output is exactly that of the literal rewrite, which scans pass 1's output
// in pass 2 and skips the IDs pass 1 wrote (UTF-16 /URI strings, which that
// rewrite does not read, are counted beside it; a file that the structure
// pass read past qpdf's warnings is not compared). For content that libqpdf
// reads, the result reads too, and each link a reader follows is its old URI
// with the rules applied once.
//
// The libFuzzer build reads no PDF structure (see
// pdf_structure_unavailable.cc), so there every input takes the first road;
// replacer_pdf_fuzz_replay runs this target over the structure pass in the
// normal builds. Input that starts with "%PDF-" is taken as it is (so that seeds with
// compressed or encrypted data stay whole); any other input is expanded from
// control bytes into the tokens that links and PDF structure are made of.
#include <algorithm>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "replacer/fuzz_support.h"
#include "replacer/links.h"
#include "replacer/pdf/links.h"
#include "replacer/pdf/passes.h"
#include "replacer/pdf/pdf.h"
#include "replacer/pdf/utf16.h"

namespace {

using replacer::fuzzing::Check;

const idmap::IdMap kSameLength = {{"1", "2"}, {"2", "3"}, {"12", "34"}, {"34", "12"}};
const idmap::IdMap kLengthChanging = {{"1", "22"}, {"22", "333"}, {"333", "1"}, {"0", "00"}};

// The trailing ID of `link`, as a view into the same buffer.
std::optional<std::string_view> TrailingId(std::string_view link) {
  re2::StringPiece id[2];
  if (!replacer::TrailingIdPattern().Match(link, 0, link.size(), RE2::UNANCHORED, id, 2))
    return std::nullopt;
  return std::string_view(id[1].data(), id[1].size());
}

struct Literal {
  std::string content;
  int64_t count = 0;
};

Literal LiteralRewrite(std::string_view in, const idmap::IdMap& ids) {
  Literal result;
  // Pass 1 into a new buffer, noting where each new ID starts.
  std::vector<size_t> written;
  size_t done = 0;
  re2::StringPiece groups[3];
  for (size_t from = 0;
       replacer::UriAnnotationPattern().Match(in, from, in.size(), RE2::UNANCHORED, groups, 3);) {
    from = static_cast<size_t>(groups[0].data() - in.data()) + groups[0].size();
    const auto id = TrailingId(std::string_view(groups[2].data(), groups[2].size()));
    const auto found = id ? ids.find(std::string(*id)) : ids.end();
    if (found == ids.end()) continue;
    const size_t at = static_cast<size_t>(id->data() - in.data());
    result.content.append(in.substr(done, at - done));
    written.push_back(result.content.size());
    result.content.append(found->second);
    done = at + id->size();
    ++result.count;
  }
  result.content.append(in.substr(done));

  // Pass 2 over pass 1's output with the links' own scanner: all links
  // first, then rewritten from the last to the first, so that the earlier
  // offsets stay valid.
  std::string& buffer = result.content;
  std::vector<std::pair<size_t, size_t>> ids_found;  // offset and length of each ID
  replacer::LinkScanner scanner(replacer::RawPdfLinkPattern(), buffer, false);
  while (const auto link = scanner.Next()) {
    if (link->id.empty()) continue;
    ids_found.emplace_back(static_cast<size_t>(link->id.data() - buffer.data()), link->id.size());
  }
  for (auto m = ids_found.rbegin(); m != ids_found.rend(); ++m) {
    const auto found = ids.find(buffer.substr(m->first, m->second));
    if (found == ids.end()) continue;
    if (std::binary_search(written.begin(), written.end(), m->first)) continue;  // pass 1 wrote it
    buffer.replace(m->first, m->second, found->second);
    ++result.count;
  }
  return result;
}

bool Valid(std::string_view pdf) {
  return pdf.starts_with("%PDF-") &&
         pdf.substr(pdf.size() > 1024 ? pdf.size() - 1024 : 0).find("%%EOF") !=
             std::string_view::npos;
}

bool warned = false;     // a warning was logged during the current call
bool read_past = false;  // the structure pass read the file past qpdf's warnings

// A file kept as it is on purpose (signed, or certified against changes,
// where the structure says so or cannot be read) changes nothing and says
// why in `unread`.
bool KeptOnPurpose(const replacer::Rewrite& got, const std::string& input) {
  if (got.count != 0 || got.unread.empty()) return false;
  Check(got.content == input, "a file kept on purpose is unchanged");
  return true;
}

// The file's structure was read: every link a reader follows in the result
// is the input's link with the rules applied once.
void CheckStructure(const std::string& input, const idmap::IdMap& ids,
                    const std::vector<replacer::PdfLink>& before) {
  const auto got = replacer::ReplaceInPDF(input, ids);
  if (!got) {
    // qpdf needs no end marker; the validity test does.
    Check(got.error().message() == "modified PDF failed validation, skipping",
          "only validation fails");
    return;
  }
  // A part of the file that the raw edits could not move (a stream whose
  // length is unknown, say) was reported, and may leave the result unread.
  if (warned) return;
  if (KeptOnPurpose(*got, input)) return;
  const auto after = replacer::FindPdfLinks(got->content);
  Check(after.has_value(), "the result reads");
  Check(after->size() == before.size(), "the same links");
  std::string key;
  int64_t changed = 0;
  for (size_t i = 0; i < before.size(); ++i) {
    const replacer::StringRewrite want = replacer::RewriteString(before[i].uri, true, ids, key);
    Check((*after)[i].object == before[i].object, "links keep their objects");
    Check((*after)[i].uri == want.value, "each link rewritten once by the rules");
    changed += want.count;
  }
  Check(got->count >= changed, "every rewritten link is counted");
  Check(got->count > 0 || got->content == input, "nothing counted, nothing changed");
}

void CheckCall(const std::string& input, const idmap::IdMap& ids, bool same_length) {
  const std::string before = input;
  warned = read_past = false;
  if (input.starts_with("%PDF-")) {
    if (const auto links = replacer::FindPdfLinks(input)) {
      CheckStructure(input, ids, *links);
      Check(input == before, "input unchanged");
      return;
    }
  }
  const auto got = replacer::ReplaceInPDF(input, ids);
  Check(input == before, "input unchanged");
  const Literal literal = LiteralRewrite(input, ids);
  // UTF-16 /URI strings are no text to the literal rewrite: their edits
  // (each a whole ID in the string's own encoding) are counted beside it.
  std::vector<replacer::Edit> utf16;
  std::deque<std::string> texts;
  std::string key;
  replacer::Utf16UriEdits(input, ids, key, texts, utf16);
  if (!utf16.empty()) {
    if (got)
      Check(got->count == literal.count + static_cast<int64_t>(utf16.size()), "UTF-16 count");
    return;
  }
  if (!got) {
    Check(got.error().message() == "modified PDF failed validation, skipping",
          "only validation fails");
    Check(literal.count > 0, "a failed file had replacements");
    if (same_length) Check(!Valid(literal.content), "the literal rewrite fails the test too");
    return;
  }
  Check(got->count > 0 || got->content == input, "nothing counted, nothing changed");
  if (KeptOnPurpose(*got, input)) return;
  // Listing the links reads every object and failed; the structure pass
  // reads fewer, read the file past what qpdf warned about, and may have
  // written new versions.
  if (read_past) return;
  Check(got->count == literal.count, "same count as the literal rewrite");
  Check(replacer::fuzzing::WithoutDigits(got->content) == replacer::fuzzing::WithoutDigits(input),
        "only digits change");
  if (same_length) Check(got->content == literal.content, "same output as the literal rewrite");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base::SetLogWriter([](std::string_view line) {
    warned = warned || line.find("level=warning") != line.npos;
    read_past = read_past || line.find("PDF structure read past") != line.npos;
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view raw(reinterpret_cast<const char*>(data), size);
  const std::string input =
      raw.starts_with("%PDF-") ? std::string(raw) : replacer::fuzzing::Expand(data, size);
  CheckCall(input, kSameLength, true);
  CheckCall(input, kLengthChanging, false);
  return 0;
}
