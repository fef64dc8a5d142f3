// Arbitrary bytes as a vault: the reader over a string stream, and the index
// built from the same bytes written as vault.khv. Besides the sanitizers'
// findings, it aborts when the reader's own promises break: every offset it
// records points just past a "#DATA_BEGIN" line, an entry it calls framed
// really has "#DATA_END" after its data, an import begins with
// "#ENTRY_BEGIN" at a line's start or where a damaged range it reported
// ends (a block glued to torn bytes), and the index read from the file
// agrees with the reader read from memory.
#include <algorithm>
#include <cstddef>
#include <set>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_sandbox.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_reader.hpp"

using fuzz_sandbox::fail;

namespace {

bool endsWith(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

void checkEntry(std::string_view vault, const VaultEntry& entry) {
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

  // What an import's authenticator covers of the entry: its lines from its
  // name to its data, as stored.
  if (entry.header_text.rfind("file=" + entry.file + "\n", 0) != 0 || !endsWith(entry.header_text, "#DATA_BEGIN\n"))
    fail("header text does not run from file= to #DATA_BEGIN");

  if (entry.size_text && parseSizeOrZero(*entry.size_text) != entry.size)
    fail("size differs from its size= text '" + *entry.size_text + "'");

  if (entry.framed) {
    if (entry.size > vault.size() - offset) fail("framed entry runs past the end of the vault");
    std::string_view after = vault.substr(offset + static_cast<std::size_t>(entry.size));
    if (after.substr(0, 2) == "\r\n") after.remove_prefix(2);
    else if (!after.empty() && (after[0] == '\r' || after[0] == '\n')) after.remove_prefix(1);
    if (after.substr(0, 9) != "#DATA_END" || (after.size() > 9 && after[9] != '\n'))
      fail("entry called framed without a #DATA_END line after its data");
  }
}

void checkImportStart(std::string_view vault, std::uint64_t offset, const std::set<std::uint64_t>& damageEnds) {
  if (offset > vault.size() || vault.substr(static_cast<std::size_t>(offset), 12) != "#ENTRY_BEGIN")
    fail("import offset " + std::to_string(offset) + " is not at an #ENTRY_BEGIN");
  if (offset > 0 && vault[static_cast<std::size_t>(offset) - 1] != '\n' && damageEnds.count(offset) == 0)
    fail("import at " + std::to_string(offset) + " begins inside a line that is not reported damaged");
}

// True when the bytes are what the writer alone could have written: whole
// blocks of whole entries, each line in its place. An oracle apart from the
// reader, so the two cannot share a mistake.
bool isWellFormed(std::string_view vault) {
  std::size_t at = 0;
  auto line = [&](std::string_view& text) {
    const std::size_t end = vault.find('\n', at);
    if (end == std::string_view::npos || end - at > vault_format::kMaxLineBytes) return false;
    text = vault.substr(at, end - at);
    at = end + 1;
    return text.find('\r') == std::string_view::npos;
  };
  auto keyed = [&](std::string_view key, std::string_view& value) {
    std::string_view text;
    if (!line(text) || text.substr(0, key.size()) != key) return false;
    value = text.substr(key.size());
    return true;
  };
  auto allOf = [](std::string_view text, std::string_view digits) {
    return !text.empty() && text.find_first_not_of(digits) == std::string_view::npos &&
           (text.size() == 1 || text[0] != '0');
  };
  std::string_view text, value;
  while (at < vault.size()) {
    if (!line(text) || text != "#ENTRY_BEGIN" || !keyed("datetime=", value) || !keyed("origin=", value)) return false;
    bool first = true;
    for (;; first = false) {
      if (!line(text)) return false;
      if (text == "#ENTRY_END") break;
      // An encrypted vault's import: its authenticator, after its origin.
      if (first && text.substr(0, 12) == "import_auth=" && allOf(text.substr(12), "0123456789abcdef")) continue;
      if (text.substr(0, 5) != "file=" || !keyed("size=", value) || !allOf(value, "0123456789") || value.size() > 19)
        return false;
      const std::uint64_t size = std::stoull(std::string(value));
      if (!keyed("crc32=", value) || !allOf(value, "0123456789ABCDEF") || value.size() > 8) return false;
      for (;;) {
        if (!line(text)) return false;
        if (text == "#DATA_BEGIN") break;
        bool smart = false;
        for (std::string_view key : {"smart_tool=", "smart_scheme=", "smart_type=", "smart_role=", "smart_summary=",
                                     "cipher=", "plain_size="})
          smart = smart || text.substr(0, key.size()) == key;
        if (!smart) return false;
      }
      if (size > vault.size() - at || vault.substr(at + size, 11) != "\n#DATA_END\n") return false;
      at += size + 11;
    }
    if (!line(text) || !text.empty()) return false;
  }
  return true;
}

// Reports name ranges of the vault, and a sound stretch is never reported.
class CheckingReporter final : public VaultReporter {
 public:
  explicit CheckingReporter(std::uint64_t length) : length_(length) {}
  void damaged(const VaultDamage& damage) override {
    if (damage.offset > length_ || damage.length > length_ - damage.offset)
      fail("a damage report outside the vault: byte " + std::to_string(damage.offset));
    ++count;
    ends.insert(damage.offset + damage.length);
  }
  std::size_t count = 0;
  std::set<std::uint64_t> ends;  // where each reported range ends

 private:
  std::uint64_t length_;
};

std::vector<VaultGroup> readFromMemory(std::string_view vault) {
  MemoryVault source(vault);
  CheckingReporter reporter(vault.size());
  VaultReader reader(source, &reporter);
  std::uint64_t linesSeen = 0;
  reader.setLineObserver([&](std::string_view line) {
    ++linesSeen;
    if (line.size() > vault_format::kMaxLineBytes) fail("a line held beyond the reader's bound");
  });
  std::vector<VaultGroup> groups;
  VaultGroup group;
  int lastNumber = 0;
  while (reader.nextImportWithEntries(group)) {
    if (group.entries.empty()) fail("a group without entries");
    if (group.number <= lastNumber) fail("import numbers do not rise");
    checkImportStart(vault, group.offset, reporter.ends);
    lastNumber = group.number;
    std::uint64_t total = 0;
    for (const VaultEntry& entry : group.entries) {
      checkEntry(vault, entry);
      total += entry.size;
    }
    if (total != group.total_bytes) fail("total_bytes is not the sum of the sizes");
    groups.push_back(std::move(group));
  }
  // The reader only moves forward through the lines it reports (it goes back
  // only to the start of a data block it could not jump over), so it cannot
  // report more lines than the vault has.
  if (linesSeen > static_cast<std::uint64_t>(std::count(vault.begin(), vault.end(), '\n')) + 1)
    fail("the reader reported more lines than the vault holds");
  if (reader.nextImportWithEntries(group)) fail("a group after the end of the vault");
  // A vault the writer could have written alone draws no report.
  if (reporter.count > 0 && isWellFormed(vault)) fail("damage reported in a well-formed vault");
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
