#include "replacer/pdf/offsets.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <optional>
#include <vector>

namespace replacer {
namespace {

constexpr size_t npos = std::string_view::npos;

// --- A few PDF tokens, read straight from the file's bytes. Every reader
// returns npos or nothing for input that is not what it expects.

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\0';
}
bool IsRegular(char c) { return !IsSpace(c) && std::string_view("()<>[]{}/%").find(c) == npos; }

// The first position at or after `p` that is neither white space nor comment.
size_t SkipSpace(std::string_view pdf, size_t p) {
  while (p < pdf.size()) {
    if (IsSpace(pdf[p])) {
      ++p;
    } else if (pdf[p] == '%') {
      while (p < pdf.size() && pdf[p] != '\n' && pdf[p] != '\r') ++p;
    } else {
      break;
    }
  }
  return p;
}

// The run of regular characters (a number or a keyword) at `p`.
std::string_view Token(std::string_view pdf, size_t p) {
  if (p >= pdf.size()) return {};
  size_t end = p;
  while (end < pdf.size() && IsRegular(pdf[end])) ++end;
  return pdf.substr(p, end - p);
}

std::optional<uint64_t> Unsigned(std::string_view digits) {
  uint64_t value = 0;
  if (digits.empty() || digits.size() > 18) return std::nullopt;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// A decimal number standing in the file: where its digits are and its value.
struct Number {
  size_t pos = 0;
  size_t len = 0;
  uint64_t value = 0;
};

std::optional<Number> NumberAt(std::string_view pdf, size_t p) {
  const std::string_view digits = Token(pdf, p);
  const std::optional<uint64_t> value = Unsigned(digits);
  if (!value) return std::nullopt;
  return Number{p, digits.size(), *value};
}

// "N G R" at `p`: the object number N.
std::optional<uint64_t> ReferenceAt(std::string_view pdf, size_t p) {
  const std::optional<Number> number = NumberAt(pdf, p);
  if (!number) return std::nullopt;
  const std::optional<Number> generation = NumberAt(pdf, SkipSpace(pdf, p + number->len));
  if (!generation) return std::nullopt;
  if (Token(pdf, SkipSpace(pdf, generation->pos + generation->len)) != "R") return std::nullopt;
  return number->value;
}

// The end of the PDF object (string, dictionary, array, name, number,
// reference or keyword) that starts at `p`.
size_t SkipObject(std::string_view pdf, size_t p, int depth = 0) {
  if (p >= pdf.size() || depth > 64) return npos;
  const char c = pdf[p];
  if (c == '(') {
    for (int nesting = 0; p < pdf.size(); ++p) {
      if (pdf[p] == '\\') {
        ++p;
      } else if (pdf[p] == '(') {
        ++nesting;
      } else if (pdf[p] == ')' && --nesting == 0) {
        return p + 1;
      }
    }
    return npos;
  }
  const bool dictionary = pdf.substr(p, 2) == "<<";
  if (c == '[' || dictionary) {
    const std::string_view close = dictionary ? ">>" : "]";
    for (p += dictionary ? 2 : 1;;) {
      p = SkipSpace(pdf, p);
      if (pdf.substr(p, close.size()) == close) return p + close.size();
      p = SkipObject(pdf, p, depth + 1);
      if (p == npos) return npos;
    }
  }
  if (c == '<') {
    const size_t end = pdf.find('>', p);
    return end == npos ? npos : end + 1;
  }
  if (c == '/') return p + 1 + Token(pdf, p + 1).size();
  const std::string_view token = Token(pdf, p);
  if (token.empty()) return npos;
  if (ReferenceAt(pdf, p)) return pdf.find('R', p) + 1;
  return p + token.size();
}

// The value stored under `key` at the top level of the dictionary at `p`.
struct Dictionary {
  size_t end = 0;       // just after its ">>"
  size_t value = npos;  // where the value of the key starts, npos when absent
};

std::optional<Dictionary> ReadDictionary(std::string_view pdf, size_t p, std::string_view key) {
  if (pdf.substr(p, 2) != "<<") return std::nullopt;
  Dictionary dictionary;
  for (p += 2;;) {
    p = SkipSpace(pdf, p);
    if (pdf.substr(p, 2) == ">>") {
      dictionary.end = p + 2;
      return dictionary;
    }
    if (p >= pdf.size() || pdf[p] != '/') return std::nullopt;
    const std::string_view name = Token(pdf, p + 1);
    const size_t value = SkipSpace(pdf, p + 1 + name.size());
    p = SkipObject(pdf, value);
    if (p == npos) return std::nullopt;
    if (name == key && dictionary.value == npos) dictionary.value = value;
  }
}

// Just after "N G obj" at `p`, or npos.
size_t ObjectBody(std::string_view pdf, size_t p) {
  const std::optional<Number> number = NumberAt(pdf, p);
  if (!number) return npos;
  const std::optional<Number> generation = NumberAt(pdf, SkipSpace(pdf, p + number->len));
  if (!generation) return npos;
  const size_t keyword = SkipSpace(pdf, generation->pos + generation->len);
  return Token(pdf, keyword) == "obj" ? keyword + 3 : npos;
}

// --- The file's classic cross-reference sections.

struct XrefEntry {
  uint64_t object = 0;  // object number
  size_t field = 0;     // where its 10-digit offset stands
  uint64_t offset = 0;
};

struct Layout {
  std::vector<XrefEntry> entries;  // in-use entries, newest section first
  std::vector<Number> pointers;    // startxref values and trailer /Prev values
  std::string problem;             // why the layout could not be read
  bool linearized = false;
};

// Reads the section at `at` into `layout`; returns its trailer's /Prev.
std::optional<Number> ReadSection(std::string_view pdf, size_t at, Layout& layout) {
  auto fail = [&](std::string problem) {
    layout.problem = std::move(problem);
    return std::nullopt;
  };
  if (Token(pdf, at) != "xref") {
    const size_t body = ObjectBody(pdf, at);
    if (body != npos) {
      const std::optional<Dictionary> dictionary =
          ReadDictionary(pdf, SkipSpace(pdf, body), "Type");
      if (dictionary && dictionary->value != npos && Token(pdf, dictionary->value + 1) == "XRef") {
        return fail("the file uses a cross-reference stream");
      }
    }
    return fail("no cross-reference table where startxref points");
  }
  size_t p = SkipSpace(pdf, at + 4);
  while (Token(pdf, p) != "trailer") {
    const std::optional<Number> first = NumberAt(pdf, p);
    const std::optional<Number> count =
        first ? NumberAt(pdf, SkipSpace(pdf, p + first->len)) : std::nullopt;
    if (!count || count->value > pdf.size() / 18) return fail("unreadable cross-reference table");
    p = count->pos + count->len;
    for (uint64_t i = 0; i < count->value; ++i) {
      // "nnnnnnnnnn ggggg n": offset, generation, type, then an end of line.
      p = SkipSpace(pdf, p);
      const std::string_view entry = pdf.substr(p, 18);
      const std::optional<uint64_t> offset = Unsigned(entry.substr(0, 10));
      if (entry.size() < 18 || !offset || entry[10] != ' ' || !Unsigned(entry.substr(11, 5)) ||
          entry[16] != ' ' || (entry[17] != 'n' && entry[17] != 'f')) {
        return fail("unreadable cross-reference table");
      }
      if (entry[17] == 'n') layout.entries.push_back({first->value + i, p, *offset});
      p += 18;
    }
    p = SkipSpace(pdf, p);
  }
  const size_t trailer = SkipSpace(pdf, p + 7);
  if (const std::optional<Dictionary> hybrid = ReadDictionary(pdf, trailer, "XRefStm");
      hybrid && hybrid->value != npos) {
    return fail("the file uses a cross-reference stream");
  }
  const std::optional<Dictionary> dictionary = ReadDictionary(pdf, trailer, "Prev");
  if (!dictionary) return fail("unreadable trailer");
  // The startxref that closes this section (an incremental update closes
  // each of its sections with one).
  const size_t keyword = SkipSpace(pdf, dictionary->end);
  if (Token(pdf, keyword) == "startxref") {
    if (const std::optional<Number> next = NumberAt(pdf, SkipSpace(pdf, keyword + 9)))
      layout.pointers.push_back(*next);
  }
  if (dictionary->value == npos) return std::nullopt;
  const std::optional<Number> prev = NumberAt(pdf, dictionary->value);
  if (!prev) return fail("unreadable trailer");
  layout.pointers.push_back(*prev);
  return prev;
}

}  // namespace

bool IsLinearized(std::string_view pdf) { return pdf.substr(0, 1024).find("/Linearized") != npos; }

namespace {

Layout ReadLayout(std::string_view pdf) {
  Layout layout;
  // A linearization dictionary opens the file's first object, in its first
  // 1024 bytes.
  layout.linearized = IsLinearized(pdf);
  const size_t keyword = pdf.rfind("startxref");
  const std::optional<Number> start =
      keyword == npos ? std::nullopt : NumberAt(pdf, SkipSpace(pdf, keyword + 9));
  if (!start) {
    layout.problem = "no startxref";
    return layout;
  }
  layout.pointers.push_back(*start);
  std::vector<uint64_t> visited;
  for (std::optional<Number> section = start; section;) {
    if (std::find(visited.begin(), visited.end(), section->value) != visited.end()) break;
    visited.push_back(section->value);
    section = ReadSection(pdf, section->value, layout);
  }
  return layout;
}

// Adds `what` to the list of things that could not be updated.
void Note(std::string& not_updated, const std::string& what) {
  not_updated += not_updated.empty() ? what : " and " + what;
}

// --- Stream lengths.

// The content of the stream object at some offset, and the number that
// holds its length.
struct Stream {
  size_t begin = 0;  // first byte of its content
  size_t end = 0;    // just after it: by its length, else at "endstream"
  std::optional<Number>
      length;  // the /Length number (maybe in another object); none when not found
};

std::optional<uint64_t> OffsetOf(std::span<const XrefEntry> entries, uint64_t object) {
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const XrefEntry& e) { return e.object == object; });
  if (found == entries.end()) return std::nullopt;
  return found->offset;
}

std::optional<Stream> ReadStream(std::string_view pdf, size_t at,
                                 std::span<const XrefEntry> entries) {
  const size_t body = ObjectBody(pdf, at);
  if (body == npos) return std::nullopt;
  const std::optional<Dictionary> dictionary = ReadDictionary(pdf, SkipSpace(pdf, body), "Length");
  if (!dictionary) return std::nullopt;
  const size_t keyword = SkipSpace(pdf, dictionary->end);
  if (Token(pdf, keyword) != "stream") return std::nullopt;
  Stream stream;
  stream.begin = keyword + 6;
  if (pdf.substr(stream.begin, 2) == "\r\n") {
    stream.begin += 2;
  } else if (pdf.substr(stream.begin, 1) == "\n") {
    stream.begin += 1;
  }
  const std::optional<uint64_t> holder =
      dictionary->value == npos ? std::nullopt : ReferenceAt(pdf, dictionary->value);
  if (holder) {
    // "/Length N G R": the length is the integer that object N holds.
    const std::optional<uint64_t> offset = OffsetOf(entries, *holder);
    const size_t holder_body = offset ? ObjectBody(pdf, *offset) : npos;
    if (holder_body != npos) stream.length = NumberAt(pdf, SkipSpace(pdf, holder_body));
  } else if (dictionary->value != npos) {
    stream.length = NumberAt(pdf, dictionary->value);
  }
  stream.end = stream.length ? stream.begin + std::min<uint64_t>(stream.length->value,
                                                                 pdf.size() - stream.begin)
                             : std::min(pdf.find("endstream", stream.begin), pdf.size());
  return stream;
}

// The new /Length numbers of the streams whose content holds an edit; adds
// to `not_updated` a stream whose length could not be found.
std::vector<Number> StreamLengths(std::string_view pdf, std::span<const Edit> edits,
                                  std::span<const XrefEntry> entries, std::string& not_updated) {
  std::vector<uint64_t> starts;
  for (const XrefEntry& entry : entries) starts.push_back(entry.offset);
  std::sort(starts.begin(), starts.end());
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());

  std::vector<Number> lengths;
  for (size_t i = 0; i < edits.size();) {
    // The edits that fall in the object starting at the nearest offset before them.
    const auto after = std::upper_bound(starts.begin(), starts.end(), edits[i].pos);
    const size_t object = after == starts.begin() ? npos : *std::prev(after);
    const size_t object_end = after == starts.end() ? pdf.size() : *after;
    size_t j = i;
    while (j < edits.size() && edits[j].pos < object_end) ++j;
    const std::optional<Stream> stream =
        object == npos ? std::nullopt : ReadStream(pdf, object, entries);
    int64_t delta = 0;
    bool inside = false;
    for (; i < j; ++i) {
      if (stream && edits[i].pos >= stream->begin && edits[i].pos < stream->end) {
        inside = true;
        delta += static_cast<int64_t>(edits[i].text.size()) - static_cast<int64_t>(edits[i].len);
      }
    }
    if (inside && !stream->length) {
      Note(not_updated, "the /Length of the stream at offset " + std::to_string(object));
    } else if (delta != 0) {
      lengths.push_back({stream->length->pos, stream->length->len, stream->length->value + delta});
    }
  }
  return lengths;
}

// --- Moving offsets.

// The new position of every old position: each edit before it shifts it by
// the change in length that the edit makes.
class OffsetMap {
 public:
  explicit OffsetMap(std::span<const Edit> sorted) : edits_(sorted), shift_(sorted.size() + 1) {
    for (size_t i = 0; i < sorted.size(); ++i) {
      shift_[i + 1] = shift_[i] + static_cast<int64_t>(sorted[i].text.size()) -
                      static_cast<int64_t>(sorted[i].len);
    }
  }
  uint64_t operator()(uint64_t old) const {
    const auto before =
        std::lower_bound(edits_.begin(), edits_.end(), old,
                         [](const Edit& edit, uint64_t pos) { return edit.pos < pos; });
    return old + static_cast<uint64_t>(shift_[static_cast<size_t>(before - edits_.begin())]);
  }

 private:
  std::span<const Edit> edits_;
  std::vector<int64_t> shift_;
};

// A number the repair writes: where it stands and its new decimal digits.
struct NumberEdit {
  Number old;
  bool is_offset = false;  // old.value is an offset that must be moved
  std::array<char, 20> digits{};
  size_t size = 0;

  void Set(uint64_t value) {
    size = static_cast<size_t>(std::to_chars(digits.begin(), digits.end(), value).ptr -
                               digits.begin());
  }
  Edit AsEdit() const { return {old.pos, old.len, std::string_view(digits.data(), size)}; }
};

}  // namespace

bool HasClassicCrossReference(std::string_view pdf) { return ReadLayout(pdf).problem.empty(); }

PdfRewrite ApplyPdfEdits(std::string_view pdf, std::span<const Edit> edits, size_t extra_capacity) {
  if (std::all_of(edits.begin(), edits.end(),
                  [](const Edit& e) { return e.len == e.text.size(); })) {
    return {ApplyEdits(pdf, edits, extra_capacity), ""};
  }
  const Layout layout = ReadLayout(pdf);
  if (!layout.problem.empty()) {
    return {ApplyEdits(pdf, edits, extra_capacity),
            "its cross-reference data (" + layout.problem + ")"};
  }

  // A linearized file's tables are updated below, which keeps it whole; its
  // stale linearization dictionary then tells readers to treat it as an
  // ordinary file until the caller linearizes it again.
  PdfRewrite result;
  std::vector<NumberEdit> numbers;
  for (const Number& length : StreamLengths(pdf, edits, layout.entries, result.not_updated)) {
    numbers.push_back({.old = length});
    numbers.back().Set(length.value);
  }
  for (const Number& pointer : layout.pointers) {
    numbers.push_back({.old = pointer, .is_offset = true});
    numbers.back().Set(pointer.value);
  }
  std::sort(numbers.begin(), numbers.end(),
            [](const NumberEdit& a, const NumberEdit& b) { return a.old.pos < b.old.pos; });
  numbers.erase(
      std::unique(numbers.begin(), numbers.end(),
                  [](const NumberEdit& a, const NumberEdit& b) { return a.old.pos == b.old.pos; }),
      numbers.end());

  // A moved offset may need more or fewer digits, which moves what follows
  // it in turn; repeat until the digit counts settle (offsets point back
  // into the file, so a second round normally confirms the first; the bound
  // only guards against contrived files whose offsets point forward).
  std::vector<Edit> all;
  auto merge_all = [&] {
    std::vector<Edit> written;
    for (const NumberEdit& number : numbers) written.push_back(number.AsEdit());
    all.clear();
    std::merge(edits.begin(), edits.end(), written.begin(), written.end(), std::back_inserter(all),
               [](const Edit& a, const Edit& b) { return a.pos < b.pos; });
  };
  bool settled = false;
  for (int round = 0; round < 8 && !settled; ++round) {
    merge_all();
    const OffsetMap moved(all);
    settled = true;
    for (NumberEdit& number : numbers) {
      if (!number.is_offset) continue;
      const size_t before = number.size;
      number.Set(moved(number.old.value));
      settled = settled && number.size == before;
    }
  }
  merge_all();

  const OffsetMap moved(all);
  result.content = ApplyEdits(pdf, all, extra_capacity);
  for (const XrefEntry& entry : layout.entries) {
    const uint64_t offset = moved(entry.offset);
    if (offset > 9'999'999'999) continue;  // does not fit the field; no real file gets here
    std::array<char, 11> field;
    std::snprintf(field.data(), field.size(), "%010llu", static_cast<unsigned long long>(offset));
    result.content.replace(moved(entry.field), 10, field.data(), 10);
  }
  return result;
}

}  // namespace replacer
