#include "ops/vault_extract.hpp"

#include <optional>
#include <stdexcept>
#include <vector>

#include "ops/entry_restore.hpp"
#include "ops/stored_copies.hpp"
#include "ops/vault_encryption.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;

CommandResult extractFromVault(const std::string& name, const Console& console,
                               const vault_crypto::PassphraseSources* passphrases) {
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault nao encontrado.", why) << "\n";
    return CommandResult::Refused;
  }
  const std::vector<StoredCopy> copies = findCopies(*vault, name);
  if (copies.empty()) {
    console.err << "[Keyhold] Arquivo " << console.forErr(name) << " nao encontrado no vault.\n";
    return CommandResult::Refused;
  }
  const std::string outputName = lastNameComponent(name);
  if (outputName.empty() || outputName == "." || outputName == "..")
    throw std::runtime_error("Nome invalido para restaurar: " + name);

  std::vector<const VaultEntry*> entries;
  for (const StoredCopy& copy : copies) entries.push_back(&copy.entry);
  const std::optional<vault_crypto::VaultKey> key = keyForEntries(*vault, entries, passphrases);
  const RestoreRequest request{std::string(vf::kRestoreDirName), false, outputName, NamingPolicy::Replace,
                               key ? &*key : nullptr};
  std::string firstFailure;
  for (const StoredCopy& copy : copies) {
    std::string failure;
    try {
      const std::uint64_t size = copy.entry.size_text ? parseSizeStrict(*copy.entry.size_text) : 0;
      const RestoreOutcome outcome = restoreEntry(*vault, copy.entry, size, request);
      if (outcome.restored) {
        if (&copy != &copies.front())
          console.err << "[Keyhold] " << console.forErr(name) << " restaurado da importacao " << copy.import << " ("
                      << console.forErr(copy.datetime) << "): as copias anteriores estao danificadas.\n";
        console.out << "[Keyhold] Extraido para " << console.forOut(outcome.path) << " (" << outcome.bytes
                    << " bytes)\n";
        return CommandResult::Completed;
      }
      failure = describeEntryCheck(outcome.check, name, size, copy.entry.crc32);
    } catch (const std::invalid_argument& unreadable) {
      failure = unreadable.what();
    } catch (const std::out_of_range& unreadable) {
      failure = unreadable.what();
    }
    if (firstFailure.empty()) firstFailure = failure;
  }
  if (copies.size() > 1)
    firstFailure += " (nenhuma das " + std::to_string(copies.size()) + " copias esta intacta)";
  throw std::runtime_error(firstFailure);
}

CommandResult extractFromVault(const std::string& name, std::ostream& out, std::ostream& err) {
  return extractFromVault(name, Console{out, err});
}
