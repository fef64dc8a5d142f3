// Arbitrary bytes as vault.khv, driven through the command-line operations
// in-process (`list`, and `extract` with names taken from the input's
// "file=" lines) and through the wizard's path (the index, then every entry
// extracted into a directory). Everything runs inside the fuzz sandbox,
// which fails the run when anything is written outside its working
// directory. Besides that it aborts when a reported success is false: an
// extracted file must hold exactly the stored bytes, and the vault must
// never change.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_sandbox.hpp"
#include "ops/command_result.hpp"
#include "ops/entry_restore.hpp"
#include "indexed_extraction.hpp"
#include "vault/crc32.hpp"
#include "vault/entry_data.hpp"
#include "ops/vault_extract.hpp"
#include "vault/vault_index.hpp"
#include "ops/vault_list.hpp"
#include "vault/vault_reader.hpp"

using fuzz_sandbox::fail;
using fuzz_sandbox::readFile;

namespace {

constexpr std::size_t kMaxNames = 2;
constexpr std::size_t kMaxIndexedExtractions = 8;

struct Output {
  bool completed = false;
  std::string out;
  std::string err;
};

// One command the way the dispatcher runs it, but with its output captured
// through the operation's own streams instead of the process's: an error
// derived from std::exception becomes its "Erro: " line, anything else
// thrown escapes and fails the run.
template <typename Command>
Output runGuarded(Command command) {
  std::ostringstream out;
  std::ostringstream err;
  Output result;
  try {
    result.completed = command(out, err) == CommandResult::Completed;
  } catch (const std::exception& error) {
    err << "Erro: " << error.what() << "\n";
  }
  result.out = out.str();
  result.err = err.str();
  return result;
}

Output runList() {
  return runGuarded([](std::ostream& out, std::ostream& err) { return listVault(out, err); });
}

Output runExtract(const std::string& name) {
  return runGuarded([&](std::ostream& out, std::ostream& err) { return extractFromVault(name, out, err); });
}

// The first names of "file=" lines, cut at a NUL as a command-line argument would be.
std::vector<std::string> namesFrom(std::string_view vault) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= vault.size() && names.size() < kMaxNames) {
    std::size_t end = vault.find('\n', start);
    if (end == std::string_view::npos) end = vault.size();
    std::string_view line = vault.substr(start, end - start);
    if (line.substr(0, 5) == "file=") {
      std::string name(line.substr(5));
      name = name.substr(0, name.find('\0'));
      bool seen = false;
      for (const auto& known : names) seen = seen || known == name;
      if (!seen) names.push_back(name);
    }
    start = end + 1;
  }
  if (names.empty()) names.push_back("key.prv");
  return names;
}

// Every entry of that name the reader finds, in vault order.
std::vector<VaultEntry> entriesNamed(std::string_view vault, const std::string& name) {
  MemoryVault source(vault);
  VaultReader reader(source);
  VaultGroup group;
  std::vector<VaultEntry> found;
  while (reader.nextImportWithEntries(group))
    for (const VaultEntry& entry : group.entries)
      if (entry.file == name) found.push_back(entry);
  return found;
}

std::string_view storedBytes(std::string_view vault, std::int64_t offset, std::uint64_t size) {
  if (offset < 0 || static_cast<std::uint64_t>(offset) > vault.size() ||
      size > vault.size() - static_cast<std::uint64_t>(offset))
    fail("a success reported for data the vault does not hold");
  return vault.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(size));
}

void checkExtractCommand(std::string_view vault, const std::string& name) {
  const Output run = runExtract(name);
  if (!run.completed) {
    if (!run.out.empty()) fail("a failed extract printed on standard output: " + run.out);
    return;
  }
  // `extract` restores the first copy whose bytes are all there, match their
  // CRC-32 and end exactly where the writer ends them.
  const std::string path = "restore/" + lastNameComponent(name);
  for (const VaultEntry& entry : entriesNamed(vault, name)) {
    std::uint64_t size = 0;
    try {
      if (entry.size_text) size = parseSizeStrict(*entry.size_text);
    } catch (const std::exception&) {
      continue;  // an unreadable size makes that copy a damaged one
    }
    const auto offset = static_cast<std::uint64_t>(entry.data_offset);
    if (offset > vault.size() || size > vault.size() - offset) continue;
    if (computeCrc32(vault.substr(offset, size)) != entry.crc32 || !entry.exactly_framed) continue;
    if (run.out != "[Keyhold] Extraido para " + path + " (" + std::to_string(size) + " bytes)\n")
      fail("unexpected success line: " + run.out);
    if (readFile(path) != storedBytes(vault, entry.data_offset, size))
      fail("restored file differs from the first intact copy: " + path);
    return;
  }
  fail("extract succeeded for a name without an intact copy: " + name);
}

void checkIndexedExtraction(std::string_view vault) {
  std::string error;
  const std::vector<VaultGroup> groups = loadVaultIndex(&error);
  std::size_t done = 0;
  for (const VaultGroup& group : groups) {
    for (const VaultEntry& entry : group.entries) {
      if (done++ == kMaxIndexedExtractions) return;
      std::string outputPath;
      std::uint64_t written = 0;
      // A nested directory, so the creation of missing parents runs too.
      if (!extractVaultEntry(entry, "out/nested", outputPath, written, error)) continue;
      if (outputPath.rfind("out/nested/", 0) != 0 || outputPath.find('/', 11) != std::string::npos)
        fail("extracted outside the chosen directory: " + outputPath);
      if (written != entry.size) fail("bytesWritten differs from the entry's size");
      if (readFile(outputPath) != storedBytes(vault, entry.data_offset, entry.size))
        fail("extracted file differs from the stored bytes: " + outputPath);
      if (computeCrc32(readFile(outputPath)) != entry.crc32) fail("extracted file fails its recorded CRC-32");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view vault(reinterpret_cast<const char*>(data), size);
  fuzz_sandbox::Session session(data, size);
  const Output list = runList();
  if (!list.completed) fail("list failed on a readable vault: " + list.err);
  // Standard error holds only warnings about damage, one line each.
  for (std::size_t at = 0; at < list.err.size(); at = list.err.find('\n', at) + 1)
    if (list.err.compare(at, 17, "[Keyhold] Aviso: ") != 0) fail("list wrote more than warnings: " + list.err);
  for (const std::string& name : namesFrom(vault)) checkExtractCommand(vault, name);
  checkIndexedExtraction(vault);
  if (readFile("vault.khv") != vault) fail("the vault was changed");
  return 0;
}
