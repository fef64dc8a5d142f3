#include "ops/import_restore.hpp"

#include <optional>
#include <ostream>

#include "ops/entry_restore.hpp"
#include "ops/progress_meter.hpp"
#include "ops/vault_encryption.hpp"
#include "vault/vault_reader.hpp"

namespace {

// The import chosen: its number, or the newest for "last".
std::optional<VaultGroup> findImport(VaultSource& vault, const ImportChoice& choice) {
  VaultReader reader(vault);
  VaultGroup block;
  std::optional<VaultGroup> found;
  while (reader.nextBlock(block)) {
    if (choice.kind == ImportChoice::Kind::Last || block.number == choice.number) found = std::move(block);
    if (found && choice.kind == ImportChoice::Kind::Number) break;
  }
  return found;
}

}  // namespace

CommandResult restoreImport(const ImportChoice& choice, const std::string& directory, const Console& console,
                            const vault_crypto::PassphraseSources* passphrases) {
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault nao encontrado.", why) << "\n";
    return CommandResult::Refused;
  }
  const std::optional<VaultGroup> import = findImport(*vault, choice);
  if (!import) {
    console.err << "[Keyhold] "
                << (choice.kind == ImportChoice::Kind::Last ? std::string("O vault nao tem importacoes.")
                                                            : "Importacao " + std::to_string(choice.number) +
                                                                  " nao existe no vault.")
                << "\n";
    return CommandResult::Refused;
  }

  std::vector<const VaultEntry*> entries;
  for (const VaultEntry& entry : import->entries) entries.push_back(&entry);
  const std::optional<vault_crypto::VaultKey> key = keyForEntries(*vault, entries, passphrases);

  ProgressMeter progress(console, "restaurando", import->entries.size(), import->total_bytes);
  std::size_t restored = 0;
  for (const VaultEntry& entry : import->entries) {
    std::string failure;
    try {
      const RestoreOutcome outcome = restoreEntry(
          *vault, entry, entry.size,
          RestoreRequest{directory, true, lastNameComponent(entry.file), NamingPolicy::Numbered, key ? &*key : nullptr});
      if (outcome.restored) {
        ++restored;
        progress.clear();
        console.out << "[Keyhold] Restaurado: " << console.forOut(outcome.path) << " (" << outcome.bytes << " bytes)\n";
      } else {
        failure = describeEntryCheck(outcome.check, entry.file, entry.size, entry.crc32);
      }
    } catch (const VaultReadError&) {
      throw;  // the vault itself failed: nothing further can be trusted
    } catch (const std::exception& error) {
      failure = error.what();
    }
    if (!failure.empty()) {
      progress.clear();
      console.err << "[Keyhold] Falha ao restaurar " << console.forErr(entry.file) << ": "
                  << console.forErr(failure) << "\n";
    }
    progress.addBytes(entry.size);
    progress.fileDone();
  }
  progress.clear();
  console.out << "[Keyhold] Importacao " << import->number << " (" << console.forOut(import->datetime) << " | "
              << console.forOut(import->origin) << "): " << restored << " de " << import->entries.size()
              << " arquivos restaurados em " << console.forOut(directory) << "\n";
  return restored == import->entries.size() ? CommandResult::Completed : CommandResult::Incomplete;
}
