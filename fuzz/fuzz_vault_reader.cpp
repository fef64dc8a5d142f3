// Arbitrary bytes as a vault: the reader over a string stream, and the index
// built from the same bytes written as vault.khv. Besides the sanitizers'
// findings, it aborts when the reader's own promises break: every offset it
// records points just past a "#DATA_BEGIN" line, an entry it calls framed
// really has "#DATA_END" after its data, and the index read from the file
// agrees with the reader read from memory.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_sandbox.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_reader.hpp"

using fuzz_sandbox::fail;

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

void checkEntry(std::string_view vault, const VaultEntry& entry, const EntryFraming& framing) {
  if (entry.data_offset < 0 || static_cast<std::uint64_t>(entry.data_offset) > vault.size())
    fail("data_offset " + std::to_string(entry.data_offset) + " outside a vault of " + std::to_string(vault.size()));
  const auto offset = static_cast<std::size_t>(entry.data_offset);
  // The "#DATA_BEGIN" line is a whole line ending just before the offset; it
  // may lack its line feed only when it is the vault's last line.
  const std::string_view before = vault.substr(0, offset);
  const std::string_view marker = endsWith(before, "#DATA_BEGIN\n")                            ? "#DATA_BEGIN\n"
                                  : offset == vault.size() && endsWith(before, "#DATA_BEGIN") ? "#DATA_BEGIN"
                                                                                               : "";
  const bool markerLine =
      !marker.empty() && (before.size() == marker.size() || before[before.size() - marker.size() - 1] == '\n');
  if (!markerLine) fail("data_offset " + std::to_string(offset) + " does not follow a #DATA_BEGIN line");

  if (framing.sizeText && parseSizeOrZero(*framing.sizeText) != entry.size)
    fail("size differs from its size= text '" + *framing.sizeText + "'");

  if (framing.dataFramed) {
    if (entry.size > vault.size() - offset) fail("framed entry runs past the end of the vault");
    std::string_view after = vault.substr(offset + static_cast<std::size_t>(entry.size));
    if (after.substr(0, 2) == "\r\n") after.remove_prefix(2);
    else if (!after.empty() && (after[0] == '\r' || after[0] == '\n')) after.remove_prefix(1);
    if (after.substr(0, 9) != "#DATA_END" || (after.size() > 9 && after[9] != '\n'))
      fail("entry called framed without a #DATA_END line after its data");
  }
}

std::vector<VaultGroup> readFromMemory(std::string_view vault) {
  std::istringstream in{std::string(vault)};
  VaultReader reader(in);
  std::uint64_t linesSeen = 0;
  reader.setLineObserver([&](std::string_view) { ++linesSeen; });
  std::vector<VaultGroup> groups;
  VaultGroup group;
  std::vector<EntryFraming> framing;
  while (reader.nextGroup(group, &framing)) {
    if (group.entries.empty()) fail("a group without entries");
    if (framing.size() != group.entries.size()) fail("framing and entries differ in number");
    std::uint64_t total = 0;
    for (std::size_t i = 0; i < group.entries.size(); ++i) {
      checkEntry(vault, group.entries[i], framing[i]);
      total += group.entries[i].size;
    }
    if (total != group.total_bytes) fail("total_bytes is not the sum of the sizes");
    groups.push_back(std::move(group));
  }
  // The reader only moves forward through the lines it reports (it goes back
  // only to the start of a data block it could not jump over), so it cannot
  // report more lines than the vault has.
  if (linesSeen > static_cast<std::uint64_t>(std::count(vault.begin(), vault.end(), '\n')) + 1)
    fail("the reader reported more lines than the vault holds");
  if (reader.nextGroup(group)) fail("a group after the end of the vault");
  return groups;
}

bool sameEntry(const VaultEntry& a, const VaultEntry& b) {
  return a.file == b.file && a.smart_summary == b.smart_summary && a.size == b.size && a.crc32 == b.crc32 &&
         a.data_offset == b.data_offset;
}

void compareWithIndex(const std::vector<VaultGroup>& expected) {
  std::string error = "untouched";
  const std::vector<VaultGroup> index = loadVaultIndex(&error);
  if (error != "untouched") fail("loadVaultIndex set an error for a readable vault: " + error);
  if (index.size() != expected.size()) fail("index and reader differ in the number of groups");
  for (std::size_t g = 0; g < index.size(); ++g) {
    const VaultGroup& a = index[g];
    const VaultGroup& b = expected[g];
    if (a.datetime != b.datetime || a.origin != b.origin || a.total_bytes != b.total_bytes ||
        a.entries.size() != b.entries.size())
      fail("index and reader differ in group " + std::to_string(g));
    for (std::size_t e = 0; e < a.entries.size(); ++e)
      if (!sameEntry(a.entries[e], b.entries[e]))
        fail("index and reader differ in entry " + std::to_string(e) + " of group " + std::to_string(g));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view vault(reinterpret_cast<const char*>(data), size);
  const std::vector<VaultGroup> groups = readFromMemory(vault);
  fuzz_sandbox::Session session(data, size);
  compareWithIndex(groups);
  return 0;
}
