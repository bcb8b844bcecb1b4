// ReplaceInText on arbitrary content: never crashes, leaves its input alone,
// changes only digit runs, returns the input when it counts nothing, and
// agrees exactly with a plain RE2 scan of the whole buffer (which the fast
// candidate scan must reproduce).
#include <string>
#include <string_view>

#include "replacer/fuzz_support.h"
#include "replacer/links.h"
#include "replacer/text.h"

namespace {

using replacer::fuzzing::Check;

const idmap::IdMap kIds = {{"1", "2"}, {"2", "1"}, {"12", "345"}, {"007", "7"}, {"345", "0"}};

// The rewrite as an unanchored RE2 search over everything, resumed after
// each match, would do it.
std::string PlainRewrite(std::string_view text, int64_t& count) {
  std::string out;
  size_t done = 0;
  re2::StringPiece match;
  for (size_t from = 0;
       replacer::TextLinkPattern().Match(text, from, text.size(), RE2::UNANCHORED, &match, 1);) {
    from = static_cast<size_t>(match.data() - text.data()) + match.size();
    std::string_view link(match.data(), match.size());
    link = link.substr(0, link.find_last_not_of(".,;:!?)") + 1);
    re2::StringPiece id[2];
    if (!replacer::TrailingIdPattern().Match(link, 0, link.size(), RE2::UNANCHORED, id, 2))
      continue;
    const auto found = kIds.find(std::string(id[1].data(), id[1].size()));
    if (found == kIds.end()) continue;
    const size_t at = static_cast<size_t>(id[1].data() - text.data());
    out.append(text.substr(done, at - done)).append(found->second);
    done = at + id[1].size();
    ++count;
  }
  return out.append(text.substr(done));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input = replacer::fuzzing::Expand(data, size);
  const std::string before = input;
  const auto got = replacer::ReplaceInText(input, kIds);
  Check(got.has_value(), "a non-empty map never fails");
  Check(input == before, "input unchanged");
  Check(got->count > 0 || got->content == input, "nothing counted, nothing changed");
  Check(replacer::fuzzing::WithoutDigits(got->content) == replacer::fuzzing::WithoutDigits(input),
        "only digits change");
  int64_t count = 0;
  Check(got->content == PlainRewrite(input, count) && got->count == count,
        "same as the plain RE2 scan");
  return 0;
}
