#include "ops/vault_files.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <ostream>
#include <vector>

#include "ops/json_text.hpp"
#include "ops/vault_warnings.hpp"
#include "vault/vault_reader.hpp"

namespace {

constexpr std::size_t kColumns = 9;
using Row = std::array<std::string, kColumns>;

std::string crcColumn(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIX32, crc);
  return text;
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

void printJson(const Console& console, const VaultGroup& group, const VaultEntry& entry, bool& first) {
  std::string line = first ? "\n{" : ",\n{";
  first = false;
  line += "\"import\":" + std::to_string(group.number);
  line += ",\"datetime\":" + jsonString(group.datetime);
  line += ",\"origin\":" + jsonString(group.origin);
  line += ",\"name\":" + jsonString(entry.file);
  line += ",\"size\":" + std::to_string(entry.size);
  line += ",\"crc32\":\"" + crcColumn(entry.crc32) + "\"";
  line += ",\"tool\":" + jsonString(entry.smart_tool);
  line += ",\"scheme\":" + jsonString(entry.smart_scheme);
  line += ",\"type\":" + jsonString(entry.smart_type);
  line += ",\"role\":" + jsonString(entry.smart_role);
  console.out << line << "}";
}

}  // namespace

CommandResult listFiles(const Console& console, bool json) {
  std::optional<VaultFile> vault = VaultFile::open();
  if (!vault) {
    console.err << "Vault vazio ou inexistente.\n";
    return CommandResult::Refused;
  }
  WarningReporter warnings(console);
  VaultReader reader(*vault, &warnings);
  VaultGroup group;
  if (json) {
    bool first = true;
    console.out << "[";
    while (reader.nextGroup(group))
      for (const VaultEntry& entry : group.entries) printJson(console, group, entry, first);
    console.out << (first ? "]\n" : "\n]\n");
    return CommandResult::Completed;
  }

  // Columns are as wide as their widest cell, so every row is held first.
  std::vector<Row> rows;
  std::array<std::size_t, kColumns> widths{};
  while (reader.nextGroup(group)) {
    for (const VaultEntry& entry : group.entries) {
      Row row{std::to_string(group.number), console.forOut(orDash(group.datetime)), std::to_string(entry.size),
              crcColumn(entry.crc32),       console.forOut(orDash(entry.smart_tool)),
              console.forOut(orDash(entry.smart_scheme)), console.forOut(orDash(entry.smart_type)),
              console.forOut(orDash(entry.smart_role)),   console.forOut(entry.file)};
      for (std::size_t c = 0; c < kColumns; ++c) widths[c] = std::max(widths[c], row[c].size());
      rows.push_back(std::move(row));
    }
  }
  std::string line;
  for (const Row& row : rows) {
    line.clear();
    for (std::size_t c = 0; c < kColumns; ++c) {
      const bool numeric = c == 0 || c == 2;
      const std::size_t pad = widths[c] - row[c].size();
      if (numeric) line.append(pad, ' ');
      line += row[c];
      if (c + 1 == kColumns) break;
      if (!numeric) line.append(pad, ' ');
      line += "  ";
    }
    line += '\n';
    console.out << line;
  }
  return CommandResult::Completed;
}
