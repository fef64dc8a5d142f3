#include "ops/vault_files.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <functional>
#include <optional>
#include <ostream>
#include <vector>

#include "ops/entry_facts.hpp"
#include "ops/json_text.hpp"
#include "ops/open_vault.hpp"
#include "ops/vault_warnings.hpp"
#include "vault/vault_reader.hpp"

namespace {

// Before the name, which is last and not padded: eight always, and four
// more (fingerprint, bits, end of validity, weak) when any file is a key
// whose facts were recorded, so a vault from before them, or of keys no
// tool reads (the companion tools' raw keys), lists as it did.
constexpr std::size_t kColumns = 8;
constexpr std::size_t kFactColumns = 4;
constexpr std::size_t kFlushBytes = 64 << 10;

std::string crcColumn(std::uint32_t crc) {
  char text[9];
  std::snprintf(text, sizeof text, "%08" PRIX32, crc);
  return text;
}

std::string orDash(const std::string& text) { return text.empty() ? "-" : text; }

// A sealed entry's "plain_size=" value as a JSON number, null when there
// is none or it is no number.
std::string plainSizeJson(const VaultEntry& entry) {
  if (!entry.plain_size) return "null";
  const std::string& text = *entry.plain_size;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return "null";
  return std::to_string(value);
}

// The key facts' members: null where they do not apply (no key, or no
// facts recorded); `weak` is a list, empty when the key is not weak.
std::string factsJson(const std::optional<EntryFacts>& recorded) {
  if (!recorded || !recorded->isKey())
    return ",\"fingerprint\":null,\"bits\":null,\"not_after\":null,\"weak\":null";
  const KeyFacts& facts = recorded->facts;
  std::string json = ",\"fingerprint\":" + (facts.fingerprint.empty() ? "null" : jsonString(facts.fingerprint));
  json += ",\"bits\":" + (facts.bits == 0 ? "null" : std::to_string(facts.bits));
  json += ",\"not_after\":" + (facts.notAfter.empty() ? "null" : jsonString(facts.notAfter));
  json += ",\"weak\":[";
  for (std::size_t i = 0; i < facts.weak.size(); ++i) json += (i == 0 ? "" : ",") + jsonString(facts.weak[i]);
  return json + "]";
}

void appendJson(std::string& line, const VaultGroup& import, const VaultEntry& entry, bool& first) {
  line += first ? "\n{" : ",\n{";
  first = false;
  line += "\"import\":" + std::to_string(import.number);
  line += ",\"datetime\":" + jsonString(import.datetime);
  line += ",\"origin\":" + jsonString(import.origin);
  line += ",\"name\":" + jsonString(entry.file);
  line += ",\"size\":" + std::to_string(entry.size);
  line += ",\"plain_size\":" + plainSizeJson(entry);
  line += ",\"crc32\":\"" + crcColumn(entry.crc32) + "\"";
  line += ",\"tool\":" + jsonString(entry.smart_tool);
  line += ",\"scheme\":" + jsonString(entry.smart_scheme);
  line += ",\"type\":" + jsonString(entry.smart_type);
  line += ",\"role\":" + jsonString(entry.smart_role);
  line += factsJson(recordedEntryFacts(entry.header_text));
  line += "}";
}

// Item by item, so memory stays bounded however many entries an import
// holds: an entry is shown with its import's date and origin as its head
// gives them.
void writeJson(const Console& console, VaultReader& reader, StoredChainReader& chain) {
  bool first = true;
  std::string text = "[";
  VaultGroup head;
  for (VaultItem item; reader.next(item);) {
    chain.add(item);
    if (item.kind == VaultItem::Kind::ImportHead) head = item.import;
    if (item.kind != VaultItem::Kind::Entry) continue;
    appendJson(text, head, item.entry, first);
    if (text.size() >= kFlushBytes) {
      console.out << text;
      text.clear();
    }
  }
  console.out << text << (first ? "]\n" : "\n]\n");
}

// One listed file's cells, before its name.
using Row = std::array<std::string, kColumns + kFactColumns>;

void factCells(Row& row, const std::optional<EntryFacts>& recorded) {
  if (!recorded || !recorded->isKey()) return;
  const KeyFacts& facts = recorded->facts;
  row[8] = facts.fingerprint;
  row[9] = facts.bits == 0 ? "" : std::to_string(facts.bits);
  row[10] = facts.notAfter;
  row[11] = joinWeakReasons(facts.weak);
}

struct Columns {
  std::array<std::size_t, kColumns + kFactColumns> widths{};
  bool anyFacts = false;
  std::size_t count() const { return anyFacts ? kColumns + kFactColumns : kColumns; }
};

// Every entry's cells and name, item by item, to `row`.
void forEachRow(const Console& console, VaultReader& reader, StoredChainReader* chain,
                const std::function<void(Row&, std::string&, bool facts)>& row) {
  auto shown = [&](const std::string& text) { return console.outTerminal ? console.forOut(orDash(text)) : orDash(text); };
  std::string number, datetime;
  for (VaultItem item; reader.next(item);) {
    if (chain != nullptr) chain->add(item);
    if (item.kind == VaultItem::Kind::ImportHead) {
      number = std::to_string(item.importNumber);
      datetime = shown(item.import.datetime);
    }
    if (item.kind != VaultItem::Kind::Entry) continue;
    VaultEntry& entry = item.entry;
    Row cells{number, datetime, std::to_string(entry.size), crcColumn(entry.crc32), shown(entry.smart_tool),
              shown(entry.smart_scheme), shown(entry.smart_type), shown(entry.smart_role)};
    const std::optional<EntryFacts> recorded = recordedEntryFacts(entry.header_text);
    factCells(cells, recorded);
    for (std::size_t c = kColumns; c < cells.size(); ++c) cells[c] = shown(cells[c]);
    std::string name = console.outTerminal ? console.forOut(entry.file) : std::move(entry.file);
    row(cells, name, recorded && recorded->isKey());
  }
}

void appendRow(std::string& text, const Columns& columns, const Row& row, const std::string& name) {
  for (std::size_t c = 0; c < columns.count(); ++c) {
    // The import number, the size and the bits are right-aligned.
    const bool numeric = c == 0 || c == 2 || c == 9;
    const std::size_t pad = columns.widths[c] - row[c].size();
    if (numeric) text.append(pad, ' ');
    text += row[c];
    if (!numeric) text.append(pad, ' ');
    text += "  ";
  }
  text += name;
  text += '\n';
}

// Columns are as wide as their widest cell, so every row is seen before the
// first is written; the lines are made into one buffer, written in large pieces.
void writeColumns(const Console& console, VaultFile& vault, VaultReader& reader, StoredChainReader& chain,
                  std::size_t keptRowBytes) {
  Columns columns;
  std::vector<std::pair<Row, std::string>> rows;  // cells, name
  std::size_t keptBytes = 0;
  bool keeping = true;
  forEachRow(console, reader, &chain, [&](Row& row, std::string& name, bool facts) {
    columns.anyFacts = columns.anyFacts || facts;
    for (std::size_t c = 0; c < row.size(); ++c) columns.widths[c] = std::max(columns.widths[c], row[c].size());
    if (!keeping) return;
    for (const std::string& cell : row) keptBytes += cell.size() + sizeof cell;
    keptBytes += name.size() + sizeof name;
    rows.emplace_back(std::move(row), std::move(name));
    if (keptBytes > keptRowBytes) {
      keeping = false;
      std::vector<std::pair<Row, std::string>>().swap(rows);
    }
  });
  std::string text;
  auto write = [&](const Row& row, const std::string& name) {
    appendRow(text, columns, row, name);
    if (text.size() >= kFlushBytes) {
      console.out << text;
      text.clear();
    }
  };
  if (keeping) {
    for (const auto& [row, name] : rows) write(row, name);
  } else {
    // Damage was reported on the first reading.
    VaultReader again(vault);
    forEachRow(console, again, nullptr, [&](Row& row, std::string& name, bool) { write(row, name); });
  }
  console.out << text;
}

}  // namespace

CommandResult listFiles(const Console& console, bool json, std::size_t keptRowBytes) {
  return streamVault(console, [&](VaultReader& reader, StoredChainReader& chain, VaultFile& vault) {
    if (json)
      writeJson(console, reader, chain);
    else
      writeColumns(console, vault, reader, chain, keptRowBytes);
  });
}
