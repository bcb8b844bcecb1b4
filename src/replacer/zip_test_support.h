// Builds small ZIP archives byte by byte for the container tests and the
// container fuzzer's seeds, with the layouts real writers produce: stored
// and deflated entries, data descriptors with or without their signature,
// extra fields, entry and archive comments.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <zlib.h>

namespace replacer::testing {

struct ZipEntry {
  std::string name;
  std::string content;
  bool deflate = true;
  bool descriptor = false;  // sizes in a data descriptor after the data
  bool descriptor_signature = true;
  std::string extra = "";
  std::string comment = "";
  uint16_t flags = 0;  // added to the descriptor flag
};

inline void Put16(std::string& s, uint16_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>(v >> 8));
}
inline void Put32(std::string& s, uint32_t v) {
  Put16(s, static_cast<uint16_t>(v & 0xffff));
  Put16(s, static_cast<uint16_t>(v >> 16));
}

inline std::string RawDeflate(std::string_view text, int level = 9) {
  z_stream z{};
  deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline uint32_t Crc(std::string_view text) {
  return static_cast<uint32_t>(crc32(crc32(0, nullptr, 0),
                                     reinterpret_cast<const Bytef*>(text.data()),
                                     static_cast<uInt>(text.size())));
}

// The archive of `entries` in order, with `comment` after its end record.
inline std::string MakeZip(const std::vector<ZipEntry>& entries, std::string_view comment = "") {
  std::string out;
  std::string directory;
  for (const ZipEntry& e : entries) {
    const std::string data = e.deflate ? RawDeflate(e.content) : e.content;
    const uint32_t crc = Crc(e.content);
    const uint16_t flags = static_cast<uint16_t>(e.flags | (e.descriptor ? 8 : 0));
    const uint32_t offset = static_cast<uint32_t>(out.size());
    const auto common = [&](std::string& s, bool local) {
      Put16(s, 20);  // version needed
      Put16(s, flags);
      Put16(s, e.deflate ? 8 : 0);
      Put16(s, 0x6000);  // time
      Put16(s, 0x5a8f);  // date
      const bool zero = local && e.descriptor;
      Put32(s, zero ? 0 : crc);
      Put32(s, zero ? 0 : static_cast<uint32_t>(data.size()));
      Put32(s, zero ? 0 : static_cast<uint32_t>(e.content.size()));
      Put16(s, static_cast<uint16_t>(e.name.size()));
      Put16(s, static_cast<uint16_t>(e.extra.size()));
    };
    Put32(out, 0x04034b50);
    common(out, true);
    out += e.name + e.extra + data;
    if (e.descriptor) {
      if (e.descriptor_signature) Put32(out, 0x08074b50);
      Put32(out, crc);
      Put32(out, static_cast<uint32_t>(data.size()));
      Put32(out, static_cast<uint32_t>(e.content.size()));
    }
    Put32(directory, 0x02014b50);
    Put16(directory, 0x031e);  // made by
    common(directory, false);
    Put16(directory, static_cast<uint16_t>(e.comment.size()));
    Put16(directory, 0);           // disk
    Put16(directory, 0);           // internal attributes
    Put32(directory, 0x81a40000);  // external attributes
    Put32(directory, offset);
    directory += e.name + e.extra + e.comment;
  }
  const uint32_t at = static_cast<uint32_t>(out.size());
  out += directory;
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, static_cast<uint16_t>(entries.size()));
  Put16(out, static_cast<uint16_t>(entries.size()));
  Put32(out, static_cast<uint32_t>(directory.size()));
  Put32(out, at);
  Put16(out, static_cast<uint16_t>(comment.size()));
  out += comment;
  return out;
}

}  // namespace replacer::testing
