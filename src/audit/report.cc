/*
 * Renders one FolderAudit in two ways. The first is a readable report of notable links, unreadable
 * objects and comparison differences. The second is JSON lines: one "link" or "unreadable" object
 * per finding, one "compare" per difference, and a closing "summary". Bucket text goes through
 * Printable in the report and through AppendJsonString in JSON, with every control character
 * escaped.
 */
#include "audit/report.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include "base/json_string.h"
#include "base/quote.h"

namespace audit {
namespace {

using audit::Verdict;

// Both summaries walk verdicts in this order; a verdict missing here is printed in neither.
constexpr Verdict kVerdicts[] = {Verdict::kOld,        Verdict::kNew,         Verdict::kChained,
                                 Verdict::kUnmapped,   Verdict::kUnreachable, Verdict::kNoId,
                                 Verdict::kNotCarried, Verdict::kSourceFolder};

// `text` with every control character (C0, DEL, C1) and every byte that is
// not valid UTF-8 escaped as %q escapes it inside its quotes; everything else
// as it is. Keys and links come from the bucket and must not drive the
// terminal.
std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Works one UTF-8 sequence at a time. When the decode fails, the first byte prints as \xNN; a
  // control code point is escaped by base::Quote.
  while (!text.empty()) {
    int length;
    const int cp = base::DecodeUtf8(text, length);
    if (cp < 0) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
    } else if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      const std::string quoted = base::Quote(text.substr(0, length));
      out.append(quoted, 1, quoted.size() - 2);  // the escape without its quotes
    } else {
      out.append(text.substr(0, length));
    }
    text.remove_prefix(length);
  }
  return out;
}

// Gives e.g. "2 old, 0 new, …, 1 unreadable"; the missing, extra and differing counts follow only
// when a comparison ran.
std::string SummaryText(const FolderAudit& folder) {
  std::string text;
  for (Verdict v : kVerdicts)
    text += fmt::format("{} {}, ", folder.Count(v), audit::VerdictName(v));
  text += fmt::format("{} unreadable", folder.unreadable);
  if (folder.compared) {
    text += fmt::format(", {} missing, {} extra, {} differing", folder.missing, folder.extra,
                        folder.differing);
  }
  return text;
}

// An absent side is stored as -1, so any negative size prints "none".
std::string SizeText(int64_t size) { return size < 0 ? "none" : fmt::format("{} bytes", size); }

// `"name": ` followed by the value, each pair after the first preceded by a comma.
class JsonObject {
 public:
  // "type" is always written first. The first Name call sees out_ as just "{" and adds no comma;
  // every later call adds one.
  explicit JsonObject(std::string_view type) { Text("type", type); }
  JsonObject& Text(std::string_view name, std::string_view value) {
    Name(name);
    // Object keys and links come from the bucket: no control character may
    // reach a terminal that shows the lines.
    base::AppendJsonString(out_, value, base::JsonControls::kAll);
    return *this;
  }
  JsonObject& Number(std::string_view name, int64_t value) {
    Name(name);
    out_ += fmt::format("{}", value);
    return *this;
  }
  JsonObject& Bool(std::string_view name, bool value) {
    Name(name);
    out_ += value ? "true" : "false";
    return *this;
  }
  std::string Line() const { return out_ + "}\n"; }

 private:
  void Name(std::string_view name) {
    out_ += out_.size() > 1 ? "," : "";
    base::AppendJsonString(out_, name, base::JsonControls::kAll);
    out_ += ":";
  }
  std::string out_ = "{";
};

}  // namespace

// Links that need attention: all but new, chained and no-id.
bool Notable(Verdict verdict) {
  // Without verbose, only old, unmapped, unreachable, not-carried and source-folder links are
  // printed.
  return verdict != Verdict::kNew && verdict != Verdict::kChained && verdict != Verdict::kNoId;
}

std::string PositionText(const audit::Position& at) {
  // A PDF finding has an object number, not a line. A container finding names its entry before the
  // line and column.
  if (at.pdf) return fmt::format("object {}", at.object);
  if (!at.entry.empty()) return fmt::format("{}, line {}, column {}", at.entry, at.line, at.column);
  return fmt::format("line {}, column {}", at.line, at.column);
}

std::string VerdictText(const audit::Classified& c) {
  // Unreachable adds its reason and not-carried adds its kind; not-carried may have no ID.
  if (c.verdict == Verdict::kUnreachable) {
    return fmt::format("unreachable ({}, {})", c.id, c.reason);
  }
  if (c.verdict == Verdict::kNotCarried) {
    if (c.id.empty()) return fmt::format("not-carried ({})", c.kind);
    return fmt::format("not-carried ({}, {})", c.kind, c.id);
  }
  if (c.id.empty()) return std::string(audit::VerdictName(c.verdict));
  return fmt::format("{} ({})", audit::VerdictName(c.verdict), c.id);
}

// A folder that could not be listed prints only its error. An object with no printable link and no
// error prints nothing, not even its key.
void PrintFolderReport(std::ostream& out, const FolderAudit& folder, bool verbose) {
  fmt::print(out, "--- {} ---\n", Printable(folder.key));
  if (!folder.error.empty()) {
    fmt::print(out, "  Failed: {}\n\n", Printable(folder.error));
    return;
  }
  fmt::print(out, "  Objects read: {}\n", folder.objects_read);
  fmt::print(out, "  Summary: {}\n", SummaryText(folder));
  for (const AuditedObject& object : folder.objects) {
    std::string lines;
    for (const audit::Finding& link : object.links) {
      if (!verbose && !Notable(link.verdict.verdict)) continue;
      lines += fmt::format("    {}: {} {}\n", PositionText(link.at), VerdictText(link.verdict),
                           Printable(link.link));
    }
    if (!object.error.empty())
      lines += fmt::format("    unreadable: {}\n", Printable(object.error));
    if (!lines.empty()) fmt::print(out, "  {}\n{}", Printable(object.key), lines);
  }
  // Only when differences exist; otherwise the comparison counts appear only in the Summary line.
  if (!folder.differences.empty()) {
    fmt::print(out, "  Compared with {}:\n", Printable(folder.previous_key));
    for (const ComparedObject& c : folder.differences) {
      switch (c.status) {
        case ComparedObject::Status::kMissing:
          fmt::print(out, "    - missing: {} ({})\n", Printable(c.key), SizeText(c.previous_size));
          break;
        case ComparedObject::Status::kExtra:
          fmt::print(out, "    - extra: {} ({})\n", Printable(c.key), SizeText(c.size));
          break;
        case ComparedObject::Status::kDiffers:
          fmt::print(out, "    - differs: {} ({}, last year {})\n", Printable(c.key),
                     SizeText(c.size), SizeText(c.previous_size));
          break;
      }
    }
  }
  fmt::print(out, "\n");
}

// Output runs in folder.objects order, with each object's link lines before its unreadable line.
// Then come the differences, then one summary, which is written even when the folder could not be
// listed.
std::string FolderJsonLines(const FolderAudit& folder) {
  std::string lines;
  for (const AuditedObject& object : folder.objects) {
    for (const audit::Finding& link : object.links) {
      JsonObject json("link");
      json.Text("folder", folder.key).Text("key", object.key);
      if (link.at.pdf) {
        json.Number("object", link.at.object);
      } else {
        if (!link.at.entry.empty()) json.Text("entry", link.at.entry);
        json.Number("line", link.at.line).Number("column", link.at.column);
      }
      // id is always written, empty when the link had none; reason and kind are written only when
      // set.
      json.Text("link", link.link).Text("id", link.verdict.id);
      json.Text("verdict", audit::VerdictName(link.verdict.verdict));
      if (!link.verdict.reason.empty()) json.Text("reason", link.verdict.reason);
      if (!link.verdict.kind.empty()) json.Text("kind", link.verdict.kind);
      lines += json.Line();
    }
    if (!object.error.empty()) {
      lines += JsonObject("unreadable")
                   .Text("folder", folder.key)
                   .Text("key", object.key)
                   .Text("error", object.error)
                   .Line();
    }
  }
  for (const ComparedObject& c : folder.differences) {
    JsonObject json("compare");
    json.Text("folder", folder.key).Text("status", StatusName(c.status)).Text("key", c.key);
    json.Text("previous_key", c.previous_key);
    // A side of -1 is absent, and its field is left out rather than written as -1.
    if (c.size >= 0) json.Number("size", c.size);
    if (c.previous_size >= 0) json.Number("previous_size", c.previous_size);
    lines += json.Line();
  }
  JsonObject summary("summary");
  summary.Text("folder", folder.key);
  if (!folder.error.empty()) summary.Text("error", folder.error);
  summary.Number("objects_read", folder.objects_read);
  for (Verdict v : kVerdicts) summary.Number(audit::VerdictName(v), folder.Count(v));
  summary.Number("unreadable", folder.unreadable);
  if (folder.compared) {
    summary.Text("previous_folder", folder.previous_key);
    summary.Number("missing", folder.missing).Number("extra", folder.extra);
    summary.Number("differing", folder.differing);
  }
  // Carries FolderAudit::Failed, so the lines alone give the folder's outcome.
  summary.Bool("failed", folder.Failed());
  lines += summary.Line();
  return lines;
}

}  // namespace audit
