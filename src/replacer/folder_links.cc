#include "replacer/folder_links.h"

#include <algorithm>

#include "base/ascii.h"

namespace replacer {
namespace {

// Bytes that end a link's path as markup, CSS, scripts and JSON write one.
// Looking back from a path, "=", "," and ";" end it too (an unquoted
// attribute, a query parameter, a list, an entity such as "&quot;");
// looking forward they belong to its query.
bool EndsLinkAfter(unsigned char c) {
  if (c <= 0x20 || c == 0x7f) return true;
  switch (c) {
    case '"':
    case '\'':
    case '<':
    case '>':
    case '(':
    case ')':
    case '`':
    case '[':
    case ']':
    case '{':
    case '}':
    case '|':
      return true;
    default:
      return false;
  }
}

bool EndsLink(unsigned char c) { return EndsLinkAfter(c) || c == '=' || c == ',' || c == ';'; }

// The length of the slash at `i`: 1 for "/", 2 for the escaped "\/", else 0.
size_t SlashAt(std::string_view s, size_t i) {
  if (i < s.size() && s[i] == '/') return 1;
  if (i + 1 < s.size() && s[i] == '\\' && s[i + 1] == '/') return 2;
  return 0;
}

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsRegion(std::string_view r) {
  return !r.empty() && std::ranges::all_of(r, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Whether `host` (lower case) is an S3 endpoint: "s3.amazonaws.com",
// "s3.REGION...", "s3-REGION..." (which takes in "s3-website-REGION"), or
// "s3-website.REGION...".
bool IsS3Endpoint(std::string_view host) {
  constexpr std::string_view kSuffix = ".amazonaws.com";
  if (!host.ends_with(kSuffix)) return false;
  host.remove_suffix(kSuffix.size());
  if (host == "s3") return true;
  for (std::string_view form : {"s3-website.", "s3.", "s3-"}) {
    if (host.starts_with(form)) return IsRegion(host.substr(form.size()));
  }
  return false;
}

// Where a link's path starts and at which depth below the bucket's root.
struct LinkPath {
  bool ours = false;  // a link the bucket serves: root-relative, relative or on its host
  size_t begin = 0;   // the first byte of its first segment
  int64_t depth = 0;  // how many folders deep that segment stands
};

LinkPath Classify(std::string_view s, size_t start, std::string_view bucket, int64_t page_depth) {
  size_t i = start;
  bool host = false;
  if (size_t a = SlashAt(s, i); a != 0 && SlashAt(s, i + a) != 0) {
    i += a + SlashAt(s, i + a);
    host = true;
  } else if (a != 0) {
    return {true, i + a, 0};
  } else {
    size_t j = i;
    while (j < s.size() && (IsAlpha(s[j]) || (j > i && (IsDigit(s[j]) || s[j] == '+' ||
                                                        s[j] == '-' || s[j] == '.')))) {
      ++j;
    }
    if (j > i && j < s.size() && s[j] == ':') {
      const std::string scheme = base::AsciiLower(s.substr(i, j - i));
      if (scheme != "http" && scheme != "https") {
        return {};
      }
      ++j;
      const size_t a1 = SlashAt(s, j);
      const size_t a2 = a1 == 0 ? 0 : SlashAt(s, j + a1);
      if (a2 == 0) return {};
      i = j + a1 + a2;
      host = true;
    }
  }
  if (!host) return {true, start, page_depth};

  // The host, up to its path; a port is no part of the name.
  size_t h = i;
  while (h < s.size() && SlashAt(s, h) == 0 && !EndsLink(s[h]) && s[h] != '?' && s[h] != '#') ++h;
  const size_t slash = SlashAt(s, h);
  if (slash == 0) return {};
  std::string name = base::AsciiLower(s.substr(i, h - i));
  if (const size_t colon = name.rfind(':'); colon != std::string::npos) name.resize(colon);
  const std::string own = base::AsciiLower(bucket);
  size_t path = h + slash;
  if (name == own ||
      (name.size() > own.size() + 1 && name.starts_with(own) && name[own.size()] == '.' &&
       IsS3Endpoint(std::string_view(name).substr(own.size() + 1)))) {
    return {true, path, 0};
  }
  if (!IsS3Endpoint(name)) return {};
  // Path style: the bucket is the path's first segment.
  if (s.substr(path).starts_with(bucket)) {
    const size_t after = path + bucket.size();
    if (const size_t a = SlashAt(s, after); a != 0) return {true, after + a, 0};
  }
  return {};
}

// Walks one link's path segment by segment, as a browser resolves it.
struct PathWalk {
  size_t start = std::string_view::npos;  // the link walked
  LinkPath path;
  size_t pos = 0;      // the start of the segment not yet taken
  size_t scanned = 0;  // bytes of that segment already seen to hold no slash
  int64_t depth = 0;   // the depth of the segment at `pos`
  bool ended = false;  // a query or fragment began: the path is over
  size_t end = 0;      // where the link ends, once looked for
};

// Takes the segments before `to`; returns whether a segment starts at `to`.
bool WalkTo(std::string_view s, PathWalk& w, size_t to) {
  while (!w.ended && w.pos < to) {
    size_t j = std::max(w.scanned, w.pos);
    size_t slash = 0;
    while (j < to && (slash = SlashAt(s, j)) == 0 && s[j] != '?' && s[j] != '#') ++j;
    if (j >= to) {
      w.scanned = to;
      return false;
    }
    if (slash == 0) {
      w.ended = true;
      return false;
    }
    const std::string_view segment = s.substr(w.pos, j - w.pos);
    if (segment == "..") {
      w.depth = std::max<int64_t>(0, w.depth - 1);
    } else if (segment != ".") {
      ++w.depth;
    }
    w.pos = w.scanned = j + slash;
  }
  return !w.ended && w.pos == to;
}

}  // namespace

std::vector<FolderLink> FindFolderLinks(std::string_view content, std::string_view page_key,
                                        const FolderLinkRule& rule) {
  std::vector<FolderLink> found;
  const std::string_view name = rule.folder;
  if (name.empty()) return found;
  const int64_t page_depth = std::ranges::count(page_key, '/');
  size_t skip = 0;
  while (skip + 1 < name.size() && IsDigit(name[skip])) ++skip;
  if (skip == 0 || !IsAlpha(name[skip])) skip = 0;
  const std::string_view anchor = name.substr(skip);
  PathWalk walk;
  // The previous link found: where its folder segment and the link start.
  // A link is looked for back to the former only, and starts at the latter
  // when nothing between ends a link.
  size_t lower = 0;
  size_t last_start = 0;
  bool any = false;
  for (size_t from = 0; from + name.size() <= content.size();) {
    // The vectorised search of the link scanner for the name from its
    // course code on (a year's digits are everywhere in text); the name is
    // then matched exactly.
    const size_t hit = FindNoCase(content, anchor, from + skip);
    if (hit == std::string_view::npos) break;
    const size_t p = hit - skip;
    from = p + 1;
    if (content.compare(p, name.size(), name) != 0) continue;
    const size_t q = p + name.size();
    if (q < content.size() && SlashAt(content, q) == 0 && content[q] != '?' && content[q] != '#' &&
        !EndsLink(content[q])) {
      continue;
    }
    // The link's start: the byte after the last one that ends a link.
    size_t i = p;
    while (i > lower && !EndsLink(content[i - 1])) --i;
    const size_t start = (i == lower && any) ? last_start : i;
    any = true;
    lower = p;
    last_start = start;
    if (start != walk.start) {
      walk = PathWalk{};
      walk.start = start;
      walk.path = Classify(content, start, rule.bucket, page_depth);
      walk.pos = walk.scanned = walk.path.begin;
      walk.depth = walk.path.depth;
    }
    if (!walk.path.ours || p < walk.path.begin) continue;
    if (!WalkTo(content, walk, p) || walk.depth != 0) continue;
    if (walk.end <= p) {
      walk.end = q;
      while (walk.end < content.size() && !EndsLinkAfter(content[walk.end])) ++walk.end;
    }
    found.push_back({start, walk.end, p});
  }
  return found;
}

int64_t AddFolderLinkEdits(std::string_view content, std::string_view page_key,
                           const FolderLinkRule& rule, std::vector<Edit>& edits) {
  const std::vector<FolderLink> links = FindFolderLinks(content, page_key, rule);
  if (links.empty() || rule.replacement.empty()) return static_cast<int64_t>(links.size());
  std::vector<Edit> merged;
  merged.reserve(edits.size() + links.size());
  size_t e = 0;
  for (const FolderLink& link : links) {
    while (e < edits.size() && edits[e].pos + edits[e].len <= link.segment)
      merged.push_back(edits[e++]);
    if (e < edits.size() && edits[e].pos < link.segment + rule.folder.size()) continue;
    merged.push_back({link.segment, rule.folder.size(), rule.replacement});
  }
  merged.insert(merged.end(), edits.begin() + static_cast<ptrdiff_t>(e), edits.end());
  edits = std::move(merged);
  return static_cast<int64_t>(links.size());
}

}  // namespace replacer
