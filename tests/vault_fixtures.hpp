#pragma once
// Small hand-made vault bytes for the reader tests.

#include <string>

#include "vault/crc32.hpp"
#include "vault/entry_data.hpp"

namespace fixtures {

inline std::string blockHead(const std::string& datetime = "2026-01-03 11:40:06", const std::string& origin = "keys") {
  return "#ENTRY_BEGIN\ndatetime=" + datetime + "\norigin=" + origin + "\n";
}

// A well-formed entry; `crcLine` overrides the recorded checksum text.
inline std::string entry(const std::string& name, const std::string& data, const std::string& summary = "",
                         const std::string* crcLine = nullptr) {
  initCrcTable();
  std::string out = "file=" + name + "\nsize=" + std::to_string(data.size()) + "\ncrc32=" +
                    (crcLine ? *crcLine : crcHex(computeCrc32(data))) + "\n";
  if (!summary.empty()) out += "smart_summary=" + summary + "\n";
  return out + "#DATA_BEGIN\n" + data + "\n#DATA_END\n";
}

inline const std::string kBlockEnd = "#ENTRY_END\n\n";

}  // namespace fixtures
