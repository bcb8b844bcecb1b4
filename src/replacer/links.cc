#include "replacer/links.h"

#include <algorithm>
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
constexpr std::string_view kEscapedTutorialsPath = "\\/tutorials\\/";

// The longest scheme the link patterns accept, "https://": a match begins at
// most this many bytes before the host it contains.
constexpr size_t kMaxSchemeLength = 8;
constexpr size_t kMaxEscapedSchemeLength = 10;  // "https:\\/\\/"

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

// The leftmost match of `link_pattern` that starts at or after `from`, given
// that `host` is the first place at or after `from` where the host is followed
// by its path. No match can begin earlier than a scheme's length before it,
// and at the host itself the pattern always matches, so one of these few
// anchored attempts succeeds, and the first that does is the leftmost match.
std::optional<std::string_view> MatchAtHost(const RE2& link_pattern, std::string_view text,
                                            size_t from, size_t host, size_t max_scheme) {
  const size_t earliest = host - from > max_scheme ? host - max_scheme : from;
  re2::StringPiece match;
  for (size_t start = earliest; start <= host; ++start) {
    if (start < host && Folded(text[start]) != 'h') continue;  // no scheme starts here
    if (link_pattern.Match(text, start, text.size(), RE2::ANCHOR_START, &match, 1)) {
      return std::string_view(match.data(), match.size());
    }
  }
  return std::nullopt;
}

// Where a match that holds the host at `host` starts, no earlier than `from`:
// at a scheme right before the host ("https://" or "http://", or their
// escaped forms), else at the host.
size_t SchemeStart(std::string_view text, size_t from, size_t host, bool escaped) {
  static constexpr std::string_view kPlain[] = {"https://", "http://"};
  static constexpr std::string_view kEscaped[] = {"https:\\/\\/", "http:\\/\\/"};
  for (std::string_view scheme : escaped ? kEscaped : kPlain) {
    if (host - from >= scheme.size() && EqualNoCase(text.data() + host - scheme.size(), scheme))
      return host - scheme.size();
  }
  return host;
}

// The escaped form of the text link pattern: "\/" for every "/".
const RE2& EscapedTextLinkPattern() {
  static const RE2 pattern(
      R"re((https?:\\/\\/)?)re" + QuotedHost() + R"re((\\/tutorials\\/[^ \t\n\f\r"'<>]*))re",
      PatternOptions());
  return pattern;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Where a link whose path run ends at `end` (its terminator, if any, stands
// there) really ends. A quote escaped by an odd number of backslashes ("\""
// in a script or JSON string, "\\\"" when such a string is escaped once
// more) closes the string the link stands in, so the link ends before the
// backslashes. With an even number the backslashes are text and stay in it.
size_t EndBeforeEscapedQuote(std::string_view text, size_t path, size_t end) {
  if (end == text.size() || (text[end] != '"' && text[end] != '\'')) return end;
  size_t first = end;
  while (first > path && text[first - 1] == '\\') --first;
  return (end - first) % 2 == 1 ? first : end;
}

// Whether the byte at `at` closes a link that ends in an ID just before it.
bool IsClosing(std::string_view text, size_t at) {
  const auto c = static_cast<unsigned char>(text[at]);
  switch (c) {
    case ')':
    case ']':
    case '}':
    case '`':
    case 0x7F:
    case 0xA0:
      return true;
    case 0xC2:
      return at + 1 < text.size() && static_cast<unsigned char>(text[at + 1]) == 0xA0;
    default:
      return c < 0x20;
  }
}

// The ID the copy looks up in a link, punctuation already trimmed: the
// digits after the first "/" (or "\/") from which the rest of the link is
// digits and, optionally, a query or fragment. Empty when there is none.
std::string_view TrailingId(std::string_view trimmed, bool escaped) {
  if (!escaped) {
    re2::StringPiece groups[2];
    if (!TrailingIdPattern().Match(trimmed, 0, trimmed.size(), RE2::UNANCHORED, groups, 2))
      return {};
    return std::string_view(groups[1].data(), groups[1].size());
  }
  for (size_t slash = trimmed.find("\\/"); slash != std::string_view::npos;
       slash = trimmed.find("\\/", slash + 1)) {
    size_t end = slash + 2;
    while (end < trimmed.size() && IsDigit(trimmed[end])) ++end;
    if (end == slash + 2) continue;
    if (end == trimmed.size() || trimmed[end] == '?' || trimmed[end] == '#')
      return trimmed.substr(slash + 2, end - slash - 2);
  }
  return {};
}

// The first host at or after `from` followed by "/tutorials/", or (with
// `escaped_forms`) by "\/tutorials\/"; npos when there is none.
std::pair<size_t, bool> FindLinkHost(std::string_view text, size_t from, bool escaped_forms) {
  static const std::string_view host = build_settings::kTutorialsHost;
  for (size_t at = from; (at = FindNoCase(text, host, at)) != std::string_view::npos; ++at) {
    const std::string_view rest = text.substr(at + host.size());
    if (rest.size() >= kTutorialsPath.size() && EqualNoCase(rest.data(), kTutorialsPath))
      return {at, false};
    if (escaped_forms && rest.size() >= kEscapedTutorialsPath.size() &&
        EqualNoCase(rest.data(), kEscapedTutorialsPath))
      return {at, true};
  }
  return {std::string_view::npos, false};
}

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
  const size_t host = FindHostPath(text, from);
  if (host == std::string_view::npos) return std::nullopt;
  return MatchAtHost(link_pattern, text, from, host, kMaxSchemeLength);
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

LinkScanner::LinkScanner(const RE2& link_pattern, std::string_view content, bool escaped_forms)
    : pattern_(link_pattern), content_(content), escaped_forms_(escaped_forms) {}

std::optional<FoundLink> LinkScanner::Next() {
  const auto [host, escaped] = FindLinkHost(content_, from_, escaped_forms_);
  if (host == std::string_view::npos) {
    from_ = content_.size();
    return std::nullopt;
  }
  const size_t path = host + std::string_view(build_settings::kTutorialsHost).size();
  size_t start = host;
  if (host >= run_end_) {
    // A new run: RE2 finds where it ends. Within a run every match, of either
    // form, ends where the run does, for the path run stops at the same
    // terminator; only its start is left to find.
    const std::optional<std::string_view> match =
        escaped
            ? MatchAtHost(EscapedTextLinkPattern(), content_, from_, host, kMaxEscapedSchemeLength)
            : MatchAtHost(pattern_, content_, from_, host, kMaxSchemeLength);
    if (!match) {  // cannot happen: the pattern matches at the host
      from_ = path;
      return Next();
    }
    start = static_cast<size_t>(match->data() - content_.data());
    run_end_ = EndBeforeEscapedQuote(content_, path, start + match->size());
    next_plain_known_ = false;
  } else {
    start = SchemeStart(content_, from_, host, escaped);
  }
  size_t end = run_end_;
  if (escaped) {
    // A plainly written link inside the run is a link of its own, found as
    // the plain scan finds it; the escaped one ends where it begins.
    if (!next_plain_known_ || (next_plain_ != std::string_view::npos && next_plain_ < path)) {
      next_plain_ = FindHostPath(content_.substr(0, run_end_), path);
      next_plain_known_ = true;
    }
    if (next_plain_ != std::string_view::npos)
      end = SchemeStart(content_, path, next_plain_, false);
  }
  return Split(start, end, path, escaped);
}

std::optional<FoundLink> LinkScanner::Split(size_t start, size_t end, size_t path, bool escaped) {
  const std::string_view match = content_.substr(start, end - start);
  Ending& ending = endings_[escaped ? 1 : 0];
  if (ending.end != end) {
    ending.end = end;
    ending.id = TrailingId(TrimTrailingPunctuation(match), escaped);
    // A link may close after an ID ahead of the one the match ends in, but
    // not inside the link that ID belongs to: up to the last host before it.
    ending.limit = end;
    if (!ending.id.empty()) {
      const size_t slash = static_cast<size_t>(ending.id.data() - content_.data());
      const std::string_view before = content_.substr(0, slash);
      ending.limit = path;
      for (size_t at = path;; ++at) {
        at = escaped ? FindLinkHost(before, at, true).first : FindHostPath(before, at);
        if (at == std::string_view::npos) break;
        ending.limit = at;
      }
    }
  }
  const size_t limit = std::max(ending.limit, path);
  const std::string_view region = content_.substr(0, limit);
  const std::string_view whole = content_.substr(0, end);
  for (size_t slash = region.find('/', path); slash != std::string_view::npos;
       slash = region.find('/', slash + 1)) {
    if (escaped && content_[slash - 1] != '\\') continue;
    size_t digits_end = slash + 1;
    while (digits_end < limit && IsDigit(content_[digits_end])) ++digits_end;
    if (digits_end == slash + 1 || digits_end == limit || !IsClosing(whole, digits_end)) continue;
    from_ = digits_end;
    return FoundLink{content_.substr(start, digits_end - start),
                     content_.substr(slash + 1, digits_end - slash - 1), escaped};
  }
  from_ = end;
  return FoundLink{match, ending.id, escaped};
}

void LinkEdits(const RE2& link_pattern, std::string_view content, bool escaped_forms,
               const idmap::IdMap& ids, std::string& key, std::vector<Edit>& edits,
               std::vector<FoundLink>* seen) {
  LinkScanner scanner(link_pattern, content, escaped_forms);
  while (const std::optional<FoundLink> link = scanner.Next()) {
    if (link->id.empty()) continue;
    if (seen != nullptr) seen->push_back(*link);
    key.assign(link->id);
    const auto found = ids.find(key);
    if (found == ids.end()) continue;
    edits.push_back(
        {static_cast<size_t>(link->id.data() - content.data()), link->id.size(), found->second});
  }
}

}  // namespace replacer
