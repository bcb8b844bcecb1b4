#include "audit/classify.h"

#include <fmt/format.h>

#include "replacer/links.h"

namespace audit {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Why the rewriter does not take the digits that end at `text[0]` as an ID:
// the character there keeps the link going; `next` is what follows `text`.
// Empty when nothing there does.
std::string UnreachableReason(std::string_view text, std::string_view next) {
  const auto c = static_cast<unsigned char>(text[0]);
  switch (c) {
    case '`':
      return "backtick";
    case '}':
      return "closing brace";
    case ']':
      // ">" ends a link, so "]]>" shows as "]]" at the link's end.
      if (text == "]]" && next.starts_with('>')) return "CDATA end \"]]>\"";
      return "closing bracket";
    case '\\':
      return text.starts_with("\\/") ? "escaped slash" : "backslash";
    default:
      if (c >= 0x80) return fmt::format("byte 0x{:02X}", c);
      return "";
  }
}

}  // namespace

std::string_view VerdictName(Verdict verdict) {
  switch (verdict) {
    case Verdict::kOld:
      return "old";
    case Verdict::kNew:
      return "new";
    case Verdict::kChained:
      return "chained";
    case Verdict::kUnmapped:
      return "unmapped";
    case Verdict::kUnreachable:
      return "unreachable";
    case Verdict::kNoId:
      return "no-id";
    case Verdict::kNotCarried:
      return "not-carried";
    case Verdict::kSourceFolder:
      return "source-folder";
  }
  return "no-id";
}

Classifier::Classifier(const idmap::IdMap& ids) : ids_(ids) {
  new_ids_.reserve(ids.size());
  for (const auto& [old_id, new_id] : ids) new_ids_.insert(new_id);
}

Verdict Classifier::OfId(std::string_view id) const {
  const bool old_id = ids_.contains(std::string(id));
  const bool new_id = new_ids_.contains(id);
  if (old_id && new_id) return Verdict::kChained;
  if (old_id) return Verdict::kOld;
  if (new_id) return Verdict::kNew;
  return Verdict::kUnmapped;
}

Classified Classifier::Classify(std::string_view link, std::string_view after) const {
  // The ID exactly as the rewriter would look it up.
  const std::string_view trimmed = replacer::TrimTrailingPunctuation(link);
  re2::StringPiece groups[2];
  if (replacer::TrailingIdPattern().Match(trimmed, 0, trimmed.size(), RE2::UNANCHORED, groups, 2)) {
    std::string id(groups[1].data(), groups[1].size());
    return {OfId(id), std::move(id), ""};
  }

  // Else the first "/digits" in the path that a character of the link runs on
  // from, as a template literal's backtick or a CDATA end does.
  const std::string_view next = link.size() > trimmed.size() ? link.substr(trimmed.size()) : after;
  const size_t path = replacer::FindNoCase(trimmed, "/tutorials/", 0);
  for (size_t slash = trimmed.find('/', path); slash != std::string_view::npos;
       slash = trimmed.find('/', slash + 1)) {
    size_t end = slash + 1;
    while (end < trimmed.size() && IsDigit(trimmed[end])) ++end;
    if (end == slash + 1 || end == trimmed.size()) continue;
    std::string reason = UnreachableReason(trimmed.substr(end), next);
    if (!reason.empty()) {
      return {Verdict::kUnreachable, std::string(trimmed.substr(slash + 1, end - slash - 1)),
              std::move(reason)};
    }
  }
  // A segment of digits the map knows, which the rest of the path keeps from
  // being the link's ID ("/123/", "/123abc"): never a link without an ID.
  for (size_t slash = trimmed.find('/', path); slash != std::string_view::npos;
       slash = trimmed.find('/', slash + 1)) {
    size_t end = slash + 1;
    while (end < trimmed.size() && IsDigit(trimmed[end])) ++end;
    if (end == slash + 1 || end == trimmed.size()) continue;
    const std::string_view id = trimmed.substr(slash + 1, end - slash - 1);
    if (OfId(id) == Verdict::kUnmapped) continue;
    return {Verdict::kUnreachable, std::string(id),
            fmt::format("followed by \"{}\"", trimmed[end])};
  }
  return {};
}

Classified Classifier::Judge(const replacer::FoundLink& link, std::string_view after) const {
  if (link.id.empty()) return Classify(link.text, after);
  return {OfId(link.id), std::string(link.id), ""};
}

}  // namespace audit
