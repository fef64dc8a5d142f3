#include "ops/vault_files.hpp"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <optional>
#include <ostream>
#include <vector>

#include "ops/json_text.hpp"
#include "ops/open_vault.hpp"
#include "ops/vault_warnings.hpp"
#include "vault/vault_reader.hpp"

namespace {

constexpr std::size_t kColumns = 8;  // before the name, which is last and not padded

std::string crcColumn(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIX32, crc);
  return text;
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

void appendJson(std::string& line, const VaultGroup& import, const VaultEntry& entry, bool& first) {
  line += first ? "\n{" : ",\n{";
  first = false;
  line += "\"import\":" + std::to_string(import.number);
  line += ",\"datetime\":" + jsonString(import.datetime);
  line += ",\"origin\":" + jsonString(import.origin);
  line += ",\"name\":" + jsonString(entry.file);
  line += ",\"size\":" + std::to_string(entry.size);
  line += ",\"crc32\":\"" + crcColumn(entry.crc32) + "\"";
  line += ",\"tool\":" + jsonString(entry.smart_tool);
  line += ",\"scheme\":" + jsonString(entry.smart_scheme);
  line += ",\"type\":" + jsonString(entry.smart_type);
  line += ",\"role\":" + jsonString(entry.smart_role);
  line += "}";
}

}  // namespace

CommandResult listFiles(const Console& console, bool json) {
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault vazio ou inexistente.", why) << "\n";
    return CommandResult::Refused;
  }
  WarningReporter warnings(console);
  VaultReader reader(*vault, &warnings);
  VaultGroup import;
  StoredChainReader chain;
  if (json) {
    bool first = true;
    std::string text = "[";
    while (reader.nextImport(import)) {
      chain.add(import);
      for (const VaultEntry& entry : import.entries) {
        appendJson(text, import, entry, first);
        if (text.size() >= (64 << 10)) {
          console.out << text;
          text.clear();
        }
      }
    }
    console.out << text << (first ? "]\n" : "\n]\n");
    warnOfRollback(reader.vaultLines(), chain.chain(), &*vault, warningLine(console));
    return CommandResult::Completed;
  }

  // Columns are as wide as their widest cell, so every import is held first;
  // the lines are then made straight into one buffer, written in large pieces.
  std::vector<VaultGroup> imports;
  std::array<std::size_t, kColumns> widths{};
  auto shown = [&](const std::string& text) { return console.outTerminal ? console.forOut(orDash(text)) : orDash(text); };
  while (reader.nextImport(import)) {
    chain.add(import);
    if (import.entries.empty()) continue;
    widths[0] = std::max(widths[0], std::to_string(import.number).size());
    widths[1] = std::max(widths[1], shown(import.datetime).size());
    for (const VaultEntry& entry : import.entries) {
      widths[2] = std::max(widths[2], std::to_string(entry.size).size());
      widths[4] = std::max(widths[4], shown(entry.smart_tool).size());
      widths[5] = std::max(widths[5], shown(entry.smart_scheme).size());
      widths[6] = std::max(widths[6], shown(entry.smart_type).size());
      widths[7] = std::max(widths[7], shown(entry.smart_role).size());
    }
    imports.push_back(std::move(import));
  }
  widths[3] = 8;
  std::string text;
  auto cell = [&](const std::string& value, std::size_t c, bool numeric) {
    const std::size_t pad = widths[c] > value.size() ? widths[c] - value.size() : 0;
    if (numeric) text.append(pad, ' ');
    text += value;
    if (!numeric) text.append(pad, ' ');
    text += "  ";
  };
  for (const VaultGroup& each : imports) {
    const std::string number = std::to_string(each.number);
    const std::string datetime = shown(each.datetime);
    for (const VaultEntry& entry : each.entries) {
      cell(number, 0, true);
      cell(datetime, 1, false);
      cell(std::to_string(entry.size), 2, true);
      cell(crcColumn(entry.crc32), 3, false);
      cell(shown(entry.smart_tool), 4, false);
      cell(shown(entry.smart_scheme), 5, false);
      cell(shown(entry.smart_type), 6, false);
      cell(shown(entry.smart_role), 7, false);
      text += console.outTerminal ? console.forOut(entry.file) : entry.file;
      text += '\n';
      if (text.size() >= (64 << 10)) {
        console.out << text;
        text.clear();
      }
    }
  }
  console.out << text;
  warnOfRollback(reader.vaultLines(), chain.chain(), &*vault, warningLine(console));
  return CommandResult::Completed;
}
