// Feeds arbitrary bytes to the ID map reader: it must never crash, and any
// map it returns must hold the map's invariants.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include "idmap/reader.h"

namespace {

bool isDigits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  auto map = idmap::ReadFromReader(in);
  if (!map) {
    if (map.error().message().empty()) abort();
    return 0;
  }
  if (map->empty()) abort();
  for (const auto& [oldId, newId] : *map) {
    if (!isDigits(oldId) || !isDigits(newId) || oldId == newId) abort();
  }
  return 0;
}
