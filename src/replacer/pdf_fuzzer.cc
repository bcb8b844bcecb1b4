// ReplaceInPDF on arbitrary content: never crashes, leaves its input alone,
// changes only digit runs (IDs and the numbers that move with them), returns
// the input when it counts nothing, and counts what a literal two-buffer
// rewrite counts. With a map whose IDs keep their length (chains included)
// its output is exactly that of the literal rewrite, which scans pass 1's
// output in pass 2 and skips the IDs pass 1 wrote.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.h"
#include "replacer/fuzz_support.h"
#include "replacer/links.h"
#include "replacer/pdf.h"

namespace {

using replacer::fuzzing::Check;

const idmap::IdMap kSameLength = {{"1", "2"}, {"2", "3"}, {"12", "34"}, {"34", "12"}};
const idmap::IdMap kLengthChanging = {{"1", "22"}, {"22", "333"}, {"333", "1"}, {"0", "00"}};

// The trailing ID of `link`, as a view into the same buffer.
std::optional<std::string_view> TrailingId(std::string_view link) {
  re2::StringPiece id[2];
  if (!replacer::TrailingIdPattern().Match(link, 0, link.size(), RE2::UNANCHORED, id, 2)) return std::nullopt;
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
  for (size_t from = 0; replacer::UriAnnotationPattern().Match(in, from, in.size(), RE2::UNANCHORED, groups, 3);) {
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

  // Pass 2 over pass 1's output: all matches first, then rewritten from the
  // last to the first, so that the earlier offsets stay valid.
  std::string& buffer = result.content;
  std::vector<std::pair<size_t, size_t>> matches;
  re2::StringPiece match;
  for (size_t from = 0; replacer::RawPdfLinkPattern().Match(buffer, from, buffer.size(), RE2::UNANCHORED, &match, 1);) {
    matches.emplace_back(static_cast<size_t>(match.data() - buffer.data()), match.size());
    from = matches.back().first + match.size();
  }
  for (auto m = matches.rbegin(); m != matches.rend(); ++m) {
    std::string_view link = std::string_view(buffer).substr(m->first, m->second);
    link = link.substr(0, link.find_last_not_of(".,;:!?)") + 1);
    const auto id = TrailingId(link);
    const auto found = id ? ids.find(std::string(*id)) : ids.end();
    if (found == ids.end()) continue;
    const size_t at = static_cast<size_t>(id->data() - buffer.data());
    if (std::binary_search(written.begin(), written.end(), at)) continue;  // pass 1 wrote it
    buffer.replace(at, id->size(), found->second);
    ++result.count;
  }
  return result;
}

bool Valid(std::string_view pdf) {
  return pdf.starts_with("%PDF-") && pdf.substr(pdf.size() > 1024 ? pdf.size() - 1024 : 0).find("%%EOF") != std::string_view::npos;
}

void CheckCall(const std::string& input, const idmap::IdMap& ids, bool same_length) {
  const std::string before = input;
  const auto got = replacer::ReplaceInPDF(input, ids);
  Check(input == before, "input unchanged");
  const Literal literal = LiteralRewrite(input, ids);
  if (!got) {
    Check(got.error().message() == "modified PDF failed validation, skipping", "only validation fails");
    Check(literal.count > 0, "a failed file had replacements");
    if (same_length) Check(!Valid(literal.content), "the literal rewrite fails the test too");
    return;
  }
  Check(got->count == literal.count, "same count as the literal rewrite");
  Check(got->count > 0 || got->content == input, "nothing counted, nothing changed");
  Check(replacer::fuzzing::WithoutDigits(got->content) == replacer::fuzzing::WithoutDigits(input),
        "only digits change");
  if (same_length) Check(got->content == literal.content, "same output as the literal rewrite");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  base::SetLogWriter([](std::string_view) {});
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = replacer::fuzzing::Expand(data, size);
  CheckCall(input, kSameLength, true);
  CheckCall(input, kLengthChanging, false);
  return 0;
}
