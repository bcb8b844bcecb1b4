#include "replacer/links.h"

#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/ascii.h"
#include "base/large_buffer.h"
#include "build_settings.h"

namespace replacer {
namespace {

constexpr std::string_view kTutorialsPath = "/tutorials/";

// The longest scheme the link patterns accept, "https://": a match begins at
// most this many bytes before the host it contains.
constexpr size_t kMaxSchemeLength = 8;

RE2::Options PatternOptions() {
  RE2::Options options;
  options.set_encoding(RE2::Options::EncodingLatin1);  // one byte, one character
  options.set_case_sensitive(false);
  options.set_log_errors(false);
  return options;  // dot_nl stays off: "." never matches a line feed
}

std::string QuotedHost() { return RE2::QuoteMeta(build_settings::kTutorialsHost); }

// A link pattern whose path run is a repetition of `path_char`.
std::string LinkPattern(std::string_view path_char) {
  return "(https?://)?" + QuotedHost() + "(/tutorials/" + std::string(path_char) + "*)";
}

bool EqualNoCase(const char* a, std::string_view b) {
  for (size_t i = 0; i < b.size(); ++i) {
    if (base::AsciiLower(a[i]) != base::AsciiLower(b[i])) return false;
  }
  return true;
}

// Setting bit 5 maps both cases of an ASCII letter to one byte. Other bytes
// may collide under it, so it only picks candidates that EqualNoCase checks.
char Folded(char c) { return static_cast<char>(c | 0x20); }

}  // namespace

const RE2& TextLinkPattern() {
  static const RE2 pattern(LinkPattern(R"re([^ \t\n\f\r"'<>])re"), PatternOptions());
  return pattern;
}

const RE2& RawPdfLinkPattern() {
  static const RE2 pattern(LinkPattern(R"re([^ \t\n\f\r"'<>\]\\])re"), PatternOptions());
  return pattern;
}

const RE2& UriAnnotationPattern() {
  static const RE2 pattern(
      R"re((/URI[ \t\n\f\r]*\()([^)]*)re" + QuotedHost() + R"re(/tutorials/[^)]*)(\)))re",
      PatternOptions());
  return pattern;
}

const RE2& TrailingIdPattern() {
  static const RE2 pattern(R"re(/(\d+)([?#].*)?$)re", PatternOptions());
  return pattern;
}

size_t FindNoCase(std::string_view text, std::string_view needle, size_t from) {
  const size_t n = needle.size();
  if (from > text.size() || text.size() - from < n) return std::string_view::npos;
  const char* p = text.data();
  const size_t last_start = text.size() - n;  // the last position a match may begin at
  size_t i = from;
#if defined(__SSE2__)
  // Compare the first and the last byte of the needle at 16 positions at
  // once; only positions where both agree get the full comparison.
  const __m128i first = _mm_set1_epi8(Folded(needle.front()));
  const __m128i last = _mm_set1_epi8(Folded(needle.back()));
  const __m128i fold = _mm_set1_epi8(0x20);
  for (; i + 16 <= last_start + 1; i += 16) {
    const __m128i a = _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), fold);
    const __m128i b =
        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i + n - 1)), fold);
    unsigned mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    while (mask != 0) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(mask));
      if (EqualNoCase(p + at, needle)) return at;
      mask &= mask - 1;
    }
  }
#endif
  const char first_folded = Folded(needle.front());
  for (; i <= last_start; ++i) {
    if (Folded(p[i]) == first_folded && EqualNoCase(p + i, needle)) return i;
  }
  return std::string_view::npos;
}

size_t FindHostPath(std::string_view text, size_t from) {
  static const std::string_view host = build_settings::kTutorialsHost;
  for (size_t at = from; (at = FindNoCase(text, host, at)) != std::string_view::npos; ++at) {
    const size_t path = at + host.size();
    if (text.size() - path >= kTutorialsPath.size() &&
        EqualNoCase(text.data() + path, kTutorialsPath))
      return at;
  }
  return std::string_view::npos;
}

std::optional<std::string_view> NextLink(const RE2& link_pattern, std::string_view text,
                                         size_t from) {
  // Every match holds the host followed by "/tutorials/", and no match can
  // begin before the first such occurrence minus a scheme's length. At the
  // occurrence itself the pattern always matches, so one of these few anchored
  // attempts succeeds, and the first that does is the leftmost match.
  const size_t host = FindHostPath(text, from);
  if (host == std::string_view::npos) return std::nullopt;
  const size_t earliest = host - from > kMaxSchemeLength ? host - kMaxSchemeLength : from;
  re2::StringPiece match;
  for (size_t start = earliest; start <= host; ++start) {
    if (start < host && Folded(text[start]) != 'h') continue;  // no scheme starts here
    if (link_pattern.Match(text, start, text.size(), RE2::ANCHOR_START, &match, 1)) {
      return std::string_view(match.data(), match.size());
    }
  }
  return std::nullopt;
}

std::string_view TrimTrailingPunctuation(std::string_view link) {
  const size_t keep = link.find_last_not_of(".,;:!?)");
  return link.substr(0, keep == std::string_view::npos ? 0 : keep + 1);
}

std::optional<Edit> LessonIdEdit(std::string_view link, const char* base, const idmap::IdMap& ids,
                                 std::string& key) {
  // The trailing-ID pattern ends in "$", so the link itself must be the text.
  re2::StringPiece groups[2];
  if (!TrailingIdPattern().Match(link, 0, link.size(), RE2::UNANCHORED, groups, 2))
    return std::nullopt;
  const re2::StringPiece id = groups[1];
  key.assign(id.data(), id.size());
  const auto found = ids.find(key);
  if (found == ids.end()) return std::nullopt;
  return Edit{static_cast<size_t>(id.data() - base), id.size(), found->second};
}

std::string ApplyEdits(std::string_view input, std::span<const Edit> edits, size_t extra_capacity) {
  size_t size = input.size();
  for (const Edit& edit : edits) size = size - edit.len + edit.text.size();
  std::string out;
  base::ReserveLarge(out, size + extra_capacity);
  size_t done = 0;
  for (const Edit& edit : edits) {
    out.append(input, done, edit.pos - done);
    out.append(edit.text);
    done = edit.pos + edit.len;
  }
  out.append(input, done);
  return out;
}

}  // namespace replacer
