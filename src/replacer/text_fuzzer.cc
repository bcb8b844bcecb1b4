// ReplaceInText on arbitrary content: never crashes, leaves its input alone,
// changes only digit runs, returns the input when it counts nothing, and
// makes every edit a plain RE2 scan of the whole buffer makes, adding only
// links that close after their ID or are written with escaped slashes.
#include <string>
#include <string_view>
#include <vector>

#include "replacer/fuzz_support.h"
#include "replacer/links.h"
#include "replacer/text.h"

namespace {

using replacer::fuzzing::Check;

const idmap::IdMap kIds = {{"1", "2"}, {"2", "1"}, {"12", "345"}, {"007", "7"}, {"345", "0"}};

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
  std::vector<replacer::Edit> edits;
  std::string key;
  replacer::LinkEdits(replacer::TextLinkPattern(), input, true, kIds, key, edits);
  Check(got->count == static_cast<int64_t>(edits.size()) &&
            got->content == replacer::ApplyEdits(input, edits),
        "the content is the input with the edits applied");
  Check(
      replacer::fuzzing::DifferenceFromReference(
          input, replacer::fuzzing::ReferenceEdits(replacer::TextLinkPattern(), input, kIds), edits)
          .empty(),
      "every edit of the plain RE2 scan is made, and others only where links close");
  return 0;
}
