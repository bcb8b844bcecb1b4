#include "replacer/container.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <zlib.h>

#include "base/ascii.h"
#include "base/quote.h"
#include "replacer/folder_links.h"
#include "replacer/links.h"

namespace replacer {
namespace {

constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kDescriptorSignature = 0x08074b50;
constexpr size_t kLocalSize = 30;
constexpr size_t kCentralSize = 46;
constexpr size_t kEndSize = 22;
constexpr uint16_t kFlagEncrypted = 1;
constexpr uint16_t kFlagDescriptor = 8;
constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr size_t kPiece = 64 * 1024;

uint16_t U16(std::string_view s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) |
                               (static_cast<uint8_t>(s[at + 1]) << 8));
}
uint32_t U32(std::string_view s, size_t at) {
  return static_cast<uint32_t>(U16(s, at)) | (static_cast<uint32_t>(U16(s, at + 2)) << 16);
}
void Put32(std::string& s, size_t at, uint32_t value) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Why a container is carried over unchanged, judged by its entries' names:
// signatures of Office, OpenDocument and EPUB files, and EPUB encryption.
std::optional<std::string> SealedByName(std::string_view name) {
  if (name.starts_with("_xmlsignatures/")) return "the document is signed";
  if (name == "META-INF/documentsignatures.xml" || name == "META-INF/macrosignatures.xml" ||
      name == "META-INF/signatures.xml") {
    return "the document is signed";
  }
  if (name == "META-INF/encryption.xml") return "the document is encrypted";
  return std::nullopt;
}

struct Entry {
  size_t central = 0;  // offset of its central directory record
  std::string_view name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc = 0;
  uint32_t compressed = 0;
  uint32_t size = 0;
  size_t local = 0;       // offset of its local header
  size_t data = 0;        // offset of its compressed data
  size_t end = 0;         // end of its data and data descriptor
  size_t descriptor = 0;  // size of its data descriptor (0: none)
  bool descriptor_signed = false;
};

// The archive's layout, every offset checked against the others.
struct Layout {
  std::vector<Entry> entries;  // in central directory order
  size_t directory = 0;        // offset of the central directory
  size_t end = 0;              // offset of the end record
};

// What a container reads as: a layout, or the reason to leave it unchanged.
struct Read {
  std::optional<Layout> layout;
  std::string sealed;
};

base::Result<Read> ReadLayout(std::string_view zip, const ContainerLimits& limits) {
  if (zip.size() >= 8 &&
      zip.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)) {
    return Read{std::nullopt, "the document is encrypted"};
  }
  if (zip.size() < kEndSize) return base::Fail("not a ZIP archive: too short");
  // The end record: the last signature whose comment reaches the archive's end.
  size_t end = std::string_view::npos;
  const size_t lowest = zip.size() - kEndSize > 0xffff ? zip.size() - kEndSize - 0xffff : 0;
  for (size_t at = zip.size() - kEndSize + 1; at-- > lowest;) {
    if (U32(zip, at) == kEndSignature && at + kEndSize + U16(zip, at + 20) == zip.size()) {
      end = at;
      break;
    }
  }
  if (end == std::string_view::npos) {
    return base::Fail("not a ZIP archive: no end of central directory record at its end");
  }
  const uint16_t disk = U16(zip, end + 4);
  const uint16_t directory_disk = U16(zip, end + 6);
  const uint16_t disk_entries = U16(zip, end + 8);
  const uint16_t count = U16(zip, end + 10);
  const uint32_t directory_size = U32(zip, end + 12);
  const uint32_t directory = U32(zip, end + 16);
  if ((end >= 20 && U32(zip, end - 20) == kZip64LocatorSignature) || count == 0xffff ||
      directory == 0xffffffff || directory_size == 0xffffffff) {
    return Read{std::nullopt, "ZIP64 archives are carried over unchanged"};
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != count) {
    return Read{std::nullopt, "archives spanning several disks are carried over unchanged"};
  }
  if (count > limits.max_entries) {
    return base::Fail(fmt::format("the archive has {} entries, more than the {} read", count,
                                  limits.max_entries));
  }
  if (uint64_t{directory} + directory_size != end) {
    return base::Fail("the central directory does not end where the end record says");
  }

  Layout layout{{}, directory, end};
  layout.entries.reserve(count);
  uint64_t declared = 0;
  size_t at = directory;
  for (uint16_t i = 0; i < count; ++i) {
    if (end - at < kCentralSize || U32(zip, at) != kCentralSignature) {
      return base::Fail(fmt::format("central directory record {} is damaged", i + 1));
    }
    Entry e;
    e.central = at;
    e.flags = U16(zip, at + 8);
    e.method = U16(zip, at + 10);
    e.crc = U32(zip, at + 16);
    e.compressed = U32(zip, at + 20);
    e.size = U32(zip, at + 24);
    const size_t name_size = U16(zip, at + 28);
    const size_t record = kCentralSize + name_size + U16(zip, at + 30) + U16(zip, at + 32);
    e.local = U32(zip, at + 42);
    if (end - at < record) {
      return base::Fail(fmt::format("central directory record {} is damaged", i + 1));
    }
    e.name = zip.substr(at + kCentralSize, name_size);
    at += record;
    const std::string quoted = base::Quote(e.name);
    if (e.compressed == 0xffffffff || e.size == 0xffffffff || e.local == 0xffffffff) {
      return Read{std::nullopt, "ZIP64 archives are carried over unchanged"};
    }
    if (std::optional<std::string> sealed = SealedByName(e.name))
      return Read{std::nullopt, *sealed};
    if (e.flags & kFlagEncrypted) return Read{std::nullopt, "the document is encrypted"};

    // The local header must agree with its record and lie before the directory.
    if (e.local > directory || directory - e.local < kLocalSize ||
        U32(zip, e.local) != kLocalSignature) {
      return base::Fail(fmt::format("entry {} has no local header where its record says", quoted));
    }
    const size_t local_name = U16(zip, e.local + 26);
    const size_t header = kLocalSize + local_name + U16(zip, e.local + 28);
    if (directory - e.local < header || zip.substr(e.local + kLocalSize, local_name) != e.name) {
      return base::Fail(fmt::format("entry {}'s local header disagrees with its record", quoted));
    }
    if (U16(zip, e.local + 8) != e.method) {
      return base::Fail(fmt::format("entry {}'s local header disagrees with its record", quoted));
    }
    e.data = e.local + header;
    if (directory - e.data < e.compressed) {
      return base::Fail(fmt::format("entry {} runs into the central directory", quoted));
    }
    e.end = e.data + e.compressed;
    const auto agrees = [&](size_t fields) {
      return U32(zip, fields) == e.crc && U32(zip, fields + 4) == e.compressed &&
             U32(zip, fields + 8) == e.size;
    };
    if (U16(zip, e.local + 6) & kFlagDescriptor) {
      if (directory - e.end >= 16 && U32(zip, e.end) == kDescriptorSignature && agrees(e.end + 4)) {
        e.descriptor = 16;
        e.descriptor_signed = true;
      } else if (directory - e.end >= 12 && agrees(e.end)) {
        e.descriptor = 12;
      } else {
        return base::Fail(fmt::format("entry {}'s sizes or CRC disagree with its record", quoted));
      }
      e.end += e.descriptor;
    } else if (!agrees(e.local + 14)) {
      return base::Fail(fmt::format("entry {}'s sizes or CRC disagree with its record", quoted));
    }
    declared += e.size;
    if (declared > limits.max_expanded_size) {
      return base::Fail(fmt::format("the archive's entries expand to more than {} bytes",
                                    limits.max_expanded_size));
    }
    layout.entries.push_back(e);
  }
  if (at != end) return base::Fail("the central directory holds more than its records");

  std::vector<const Entry*> by_offset;
  for (const Entry& e : layout.entries) by_offset.push_back(&e);
  std::ranges::sort(by_offset, {}, &Entry::local);
  for (size_t i = 1; i < by_offset.size(); ++i) {
    if (by_offset[i - 1]->end > by_offset[i]->local) {
      return base::Fail(fmt::format("entries {} and {} overlap",
                                    base::Quote(by_offset[i - 1]->name),
                                    base::Quote(by_offset[i]->name)));
    }
  }
  return Read{std::move(layout), ""};
}

// Expands one entry, checking its size and CRC. Text entries are returned
// whole in `out`; others only checked (`out` null), piece by piece.
base::Status Expand(std::string_view zip, const Entry& e, std::string* out) {
  const std::string quoted = base::Quote(e.name);
  const std::string_view data = zip.substr(e.data, e.compressed);
  uLong crc = crc32(0, nullptr, 0);
  if (out != nullptr) out->clear();
  if (e.method == kStored) {
    if (e.compressed != e.size) {
      return base::Fail(fmt::format("entry {}'s sizes disagree with its stored data", quoted));
    }
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(data.data()), data.size());
    if (out != nullptr) out->assign(data);
  } else if (e.method == kDeflated) {
    z_stream stream{};
    if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return base::Fail("zlib could not start");
    std::string piece(kPiece, '\0');
    if (out != nullptr) out->reserve(e.size);
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    uint64_t produced = 0;
    int status = Z_OK;
    while (status != Z_STREAM_END) {
      stream.next_out = reinterpret_cast<Bytef*>(piece.data());
      stream.avail_out = static_cast<uInt>(piece.size());
      status = inflate(&stream, Z_NO_FLUSH);
      const size_t got = piece.size() - stream.avail_out;
      if (status != Z_OK && status != Z_STREAM_END) {
        inflateEnd(&stream);
        return base::Fail(fmt::format("entry {}'s compressed data is damaged", quoted));
      }
      produced += got;
      if (produced > e.size) {
        inflateEnd(&stream);
        return base::Fail(
            fmt::format("entry {} expands past the {} bytes it declares", quoted, e.size));
      }
      crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), got);
      if (out != nullptr) out->append(piece.data(), got);
      if (status == Z_OK && got == 0 && stream.avail_in == 0) {
        inflateEnd(&stream);
        return base::Fail(fmt::format("entry {}'s compressed data is cut short", quoted));
      }
    }
    const bool exact = stream.avail_in == 0;
    inflateEnd(&stream);
    if (!exact || produced != e.size) {
      return base::Fail(fmt::format("entry {}'s sizes disagree with its data", quoted));
    }
  } else if (out != nullptr) {
    return base::Fail(
        fmt::format("entry {} is compressed with method {}, which is not read", quoted, e.method));
  } else {
    return {};  // carried over as it is, unread
  }
  if (crc != e.crc) return base::Fail(fmt::format("entry {} fails its CRC check", quoted));
  return {};
}

base::Result<std::string> Deflate(std::string_view text) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) !=
      Z_OK) {
    return base::Fail("zlib could not start");
  }
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (status != Z_STREAM_END) return base::Fail("zlib could not compress an entry");
  return out;
}

// A run of text gathered from several places of an entry (the pieces of a
// field instruction), entities decoded. Each piece is a stretch of the
// entry whose decoded text starts at `text` in the gathered text; the place
// of a byte within a piece is found by decoding the piece again (see
// Places), so what is kept beside the text does not grow with its length.
struct Piece {
  size_t text = 0;                  // where its decoded text starts
  size_t entry = 0, entry_end = 0;  // its span of the entry
};
struct Gathered {
  std::string text;
  std::vector<Piece> pieces;
  size_t first = 0, last = 0;  // the entry's span the pieces cover
};

constexpr std::array<std::pair<std::string_view, char>, 5> kEntities = {
    {{"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}}};

// The entity at `i` (before `to`) decoded, or nullopt when none stands there.
std::optional<std::pair<std::string_view, char>> EntityAt(std::string_view entry, size_t i,
                                                          size_t to) {
  if (entry[i] != '&') return std::nullopt;
  for (const auto& known : kEntities) {
    if (entry.substr(i, std::min(known.first.size(), to - i)) == known.first) return known;
  }
  return std::nullopt;
}

void Gather(std::string_view entry, size_t from, size_t to, Gathered& g) {
  if (g.text.empty()) g.first = from;
  g.last = to;
  if (from < to) g.pieces.push_back({g.text.size(), from, to});
  for (size_t i = from; i < to;) {
    if (const auto entity = EntityAt(entry, i, to)) {
      g.text.push_back(entity->second);
      i += entity->first.size();
    } else {
      g.text.push_back(entry[i++]);
    }
  }
}

// Walks a gathered text forward, finding where its bytes stood in the entry.
class Places {
 public:
  Places(std::string_view entry, const Gathered& g)
      : entry_(entry), g_(g), at_(g.pieces.front().entry) {}

  // The stretches of the entry that the gathered bytes [pos, pos + len)
  // stood in, in order, each as an offset and a length. `pos` may not lie
  // before the end of the previous call's bytes.
  std::vector<std::pair<size_t, size_t>> Spans(size_t pos, size_t len) {
    std::vector<std::pair<size_t, size_t>> spans;
    while (text_ < pos) Step();
    NextPieceIfDone();
    size_t start = at_;
    for (size_t n = 0; n < len; ++n) {
      if (at_ == g_.pieces[piece_].entry_end) {
        spans.emplace_back(start, at_ - start);
        NextPieceIfDone();
        start = at_;
      }
      Step();
    }
    if (at_ != start) spans.emplace_back(start, at_ - start);
    std::erase_if(spans, [](const auto& span) { return span.second == 0; });
    return spans;
  }

 private:
  // Moves past one gathered byte.
  void Step() {
    NextPieceIfDone();
    const auto entity = EntityAt(entry_, at_, g_.pieces[piece_].entry_end);
    at_ += entity ? entity->first.size() : 1;
    ++text_;
  }
  // Moves to the next piece when the current one is used up.
  void NextPieceIfDone() {
    if (at_ == g_.pieces[piece_].entry_end && piece_ + 1 < g_.pieces.size())
      at_ = g_.pieces[++piece_].entry;
  }

  std::string_view entry_;
  const Gathered& g_;
  size_t piece_ = 0;
  size_t text_ = 0;  // gathered bytes walked past
  size_t at_;        // where the next of them stands in the entry
};

// Field instructions of a word processing part: the pieces of each
// w:instrText run between a field's begin and its separator or end, joined,
// and each w:instr attribute of w:fldSimple.
std::vector<Gathered> FieldInstructions(std::string_view entry) {
  std::vector<Gathered> fields;
  Gathered open;  // the instruction of the field being read
  const auto close = [&] {
    if (!open.text.empty()) fields.push_back(std::move(open));
    open = Gathered();
  };
  size_t at = 0;
  while ((at = entry.find("<w:", at)) != std::string_view::npos) {
    at += 3;
    const std::string_view rest = entry.substr(at);
    const size_t tag_end = entry.find('>', at);
    if (tag_end == std::string_view::npos) break;
    const std::string_view tag = entry.substr(at, tag_end - at);
    if (rest.starts_with("fldChar") && (rest[7] == ' ' || rest[7] == '/')) {
      if (tag.find("\"begin\"") != std::string_view::npos) {
        close();
      } else if (tag.find("\"separate\"") != std::string_view::npos ||
                 tag.find("\"end\"") != std::string_view::npos) {
        close();
      }
    } else if (rest.starts_with("instrText") && (rest[9] == ' ' || rest[9] == '>')) {
      if (tag.ends_with('/')) continue;
      const size_t text_end = entry.find("</w:instrText>", tag_end);
      if (text_end == std::string_view::npos) break;
      Gather(entry, tag_end + 1, text_end, open);
      at = text_end;
    } else if (rest.starts_with("fldSimple ")) {
      const size_t attr = tag.find("w:instr=\"");
      if (attr == std::string_view::npos) continue;
      const size_t from = at + attr + 9;
      const size_t to = entry.find('"', from);
      if (to == std::string_view::npos || to > tag_end) continue;
      Gathered g;
      Gather(entry, from, to, g);
      if (!g.text.empty()) fields.push_back(std::move(g));
    }
  }
  close();
  return fields;
}

// Spreadsheet formulas, whose HYPERLINK() calls quote their link: the
// text of each <f> element (Office) and each table:formula attribute
// (OpenDocument), where quotes are often written as &quot;.
void Formulas(std::string_view entry, std::vector<Gathered>& found) {
  for (size_t at = 0; (at = entry.find("<f", at)) != std::string_view::npos;) {
    at += 2;
    if (at >= entry.size() || (entry[at] != '>' && entry[at] != ' ')) continue;
    const size_t open_end = entry.find('>', at);
    if (open_end == std::string_view::npos || entry[open_end - 1] == '/') continue;
    const size_t close = entry.find("</f>", open_end);
    if (close == std::string_view::npos) break;
    Gathered g;
    Gather(entry, open_end + 1, close, g);
    if (!g.text.empty()) found.push_back(std::move(g));
    at = close;
  }
  constexpr std::string_view kAttribute = "table:formula=\"";
  for (size_t at = 0; (at = entry.find(kAttribute, at)) != std::string_view::npos;) {
    at += kAttribute.size();
    const size_t close = entry.find('"', at);
    if (close == std::string_view::npos) break;
    Gathered g;
    Gather(entry, at, close, g);
    if (!g.text.empty()) found.push_back(std::move(g));
    at = close;
  }
}

// The field instructions and formulas of an entry, in order, not nested.
std::vector<Gathered> Regions(std::string_view name, std::string_view entry) {
  std::vector<Gathered> regions;
  if (name.starts_with("word/") && entry.find("instr") != std::string_view::npos) {
    regions = FieldInstructions(entry);
  }
  if (entry.find("<f") != std::string_view::npos ||
      entry.find("table:formula=") != std::string_view::npos) {
    Formulas(entry, regions);
  }
  std::ranges::sort(regions, {}, &Gathered::first);
  return regions;
}

// The entry's text with its links rewritten: everywhere as in any text, and
// in field instructions and formulas as the application reads them (joined
// across runs, entities decoded).
Rewrite RewriteEntry(std::string_view name, std::string_view entry, const idmap::IdMap& ids,
                     const FolderLinks& folders) {
  std::string key;
  std::vector<Edit> edits;
  LinkEdits(TextLinkPattern(), entry, true, ids, key, edits);
  const std::vector<Gathered> regions = Regions(name, entry);
  if (!regions.empty()) {
    std::vector<Edit> mapped;
    for (const Gathered& region : regions) {
      std::erase_if(edits,
                    [&](const Edit& e) { return e.pos >= region.first && e.pos < region.last; });
      std::vector<Edit> inner;
      LinkEdits(TextLinkPattern(), region.text, true, ids, key, inner);
      Places places(entry, region);
      for (const Edit& e : inner) {
        // The new ID stands where the old one began; the old digits that
        // stood in later pieces go.
        bool first = true;
        for (const auto& [at, len] : places.Spans(e.pos, e.len)) {
          mapped.push_back({at, len, first ? e.text : std::string_view()});
          first = false;
        }
      }
    }
    edits.insert(edits.end(), mapped.begin(), mapped.end());
    std::ranges::sort(edits, {}, &Edit::pos);
  }
  Rewrite out;
  if (folders.rule != nullptr) {
    out.folder_links = AddFolderLinkEdits(entry, folders.page_key, *folders.rule, edits);
    if (!folders.rule->replacement.empty()) out.folder_links = 0;
  }
  out.count = 0;
  for (const Edit& e : edits) out.count += e.text.empty() ? 0 : 1;
  if (!edits.empty()) out.content = ApplyEdits(entry, edits);
  return out;
}

}  // namespace

bool IsContainerTextEntry(std::string_view name) {
  static constexpr std::array<std::string_view, 13> kText = {
      "xml", "rels", "html", "xhtml", "htm", "css", "js", "json", "txt", "opf", "ncx", "svg", "md"};
  if (name.ends_with('/')) return false;
  const std::string extension = base::LowerExtension(name);
  return std::ranges::find(kText, extension) != kText.end();
}

std::string ContainerEntryText(std::string_view name, std::string_view entry) {
  if (!IsContainerTextEntry(name)) return std::string(entry);
  std::string out;
  size_t copied = 0;
  for (const Gathered& region : Regions(name, entry)) {
    if (region.first < copied) continue;
    out.append(entry.substr(copied, region.first - copied));
    out.append(region.text);
    copied = region.last;
  }
  out.append(entry.substr(copied));
  return out;
}

base::Result<Rewrite> ReplaceInContainer(std::string_view zip, const idmap::IdMap& ids,
                                         const ContainerLimits& limits,
                                         const FolderLinks& folders) {
  if (ids.empty()) return base::Fail("ID map must not be empty");
  base::Result<Read> read = ReadLayout(zip, limits);
  if (!read) return std::unexpected(read.error());
  if (!read->layout) return Rewrite{std::string(zip), 0, read->sealed};
  const Layout& layout = *read->layout;

  // New data for the entries whose links change, by central directory index.
  struct Changed {
    std::string data;
    uint32_t crc = 0;
    uint32_t size = 0;
  };
  std::vector<std::optional<Changed>> changed(layout.entries.size());
  int64_t count = 0;
  int64_t folder_links = 0;
  std::string text;
  // An H5P package (h5p.json at its root) carries its lesson's videos, audio
  // and images: they are copied as they stand, never inflated.
  const bool h5p =
      std::ranges::any_of(layout.entries, [](const Entry& e) { return e.name == "h5p.json"; });
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const Entry& e = layout.entries[i];
    const bool readable = IsContainerTextEntry(e.name);
    if (h5p && !readable) continue;
    if (base::Status ok = Expand(zip, e, readable ? &text : nullptr); !ok) {
      return std::unexpected(ok.error());
    }
    if (!readable) continue;
    if (e.name == "META-INF/manifest.xml" && text.find("encryption-data") != std::string::npos) {
      return Rewrite{std::string(zip), 0, "the document is encrypted"};
    }
    Rewrite entry = RewriteEntry(e.name, text, ids, folders);
    folder_links += entry.folder_links;
    if (entry.count == 0 && entry.content.empty()) continue;
    Changed c;
    c.crc = static_cast<uint32_t>(crc32_z(crc32(0, nullptr, 0),
                                          reinterpret_cast<const Bytef*>(entry.content.data()),
                                          entry.content.size()));
    if (entry.content.size() >= 0xffffffff) return base::Fail("a rewritten entry is too large");
    c.size = static_cast<uint32_t>(entry.content.size());
    if (e.method == kStored) {
      c.data = std::move(entry.content);
    } else {
      base::Result<std::string> packed = Deflate(entry.content);
      if (!packed) return std::unexpected(packed.error());
      c.data = std::move(*packed);
    }
    count += entry.count;
    changed[i] = std::move(c);
  }
  if (count == 0) return Rewrite{std::string(zip), 0, "", {}, folder_links};

  // The archive again: every byte as it stood, the changed entries' spans
  // replaced, then the directory with the offsets and sizes that moved.
  std::vector<size_t> order(layout.entries.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::sort(order, {}, [&](size_t i) { return layout.entries[i].local; });
  std::vector<size_t> new_local(layout.entries.size());
  std::string out;
  out.reserve(zip.size() + 4096);
  size_t copied = 0;  // input copied up to here
  for (size_t i : order) {
    const Entry& e = layout.entries[i];
    out.append(zip.substr(copied, e.local - copied));
    new_local[i] = out.size();
    copied = e.end;
    if (!changed[i]) {
      out.append(zip.substr(e.local, e.end - e.local));
      continue;
    }
    const Changed& c = *changed[i];
    const size_t header = out.size();
    out.append(zip.substr(e.local, e.data - e.local));
    // Fields a writer left zero (sizes in the data descriptor) stay zero.
    const uint32_t values[3] = {c.crc, static_cast<uint32_t>(c.data.size()), c.size};
    for (int f = 0; f < 3; ++f) {
      if (U32(zip, e.local + 14 + 4 * f) != 0) Put32(out, header + 14 + 4 * f, values[f]);
    }
    out.append(c.data);
    if (e.descriptor > 0) {
      const size_t d = out.size();
      out.append(zip.substr(e.end - e.descriptor, e.descriptor));
      const size_t fields = d + (e.descriptor_signed ? 4 : 0);
      for (int f = 0; f < 3; ++f) Put32(out, fields + 4 * f, values[f]);
    }
  }
  out.append(zip.substr(copied, layout.directory - copied));
  const size_t directory = out.size();
  if (directory >= 0xffffffff) return base::Fail("the rewritten archive is too large");
  out.append(zip.substr(layout.directory));
  for (size_t i = 0; i < layout.entries.size(); ++i) {
    const Entry& e = layout.entries[i];
    const size_t record = directory + (e.central - layout.directory);
    if (new_local[i] >= 0xffffffff) return base::Fail("the rewritten archive is too large");
    Put32(out, record + 42, static_cast<uint32_t>(new_local[i]));
    if (changed[i]) {
      Put32(out, record + 16, changed[i]->crc);
      Put32(out, record + 20, static_cast<uint32_t>(changed[i]->data.size()));
      Put32(out, record + 24, changed[i]->size);
    }
  }
  Put32(out, directory + (layout.end - layout.directory) + 16, static_cast<uint32_t>(directory));
  return Rewrite{std::move(out), count, "", {}, folder_links};
}

}  // namespace replacer
