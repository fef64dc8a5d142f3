#include "ops/import_restore.hpp"

#include <optional>
#include <ostream>
#include <vector>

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

void restoreImportEntries(VaultSource& vault, const VaultGroup& import, const std::string& directory,
                          const vault_crypto::PassphraseSources* passphrases,
                          const std::function<void(const EntryRestoreResult&)>& report) {
  std::vector<const VaultEntry*> entries;
  for (const VaultEntry& entry : import.entries) entries.push_back(&entry);
  const std::optional<vault_crypto::VaultKey> key = keyForEntries(vault, entries, passphrases);
  for (const VaultEntry& entry : import.entries) {
    EntryRestoreResult result{entry, std::nullopt, {}};
    try {
      result.outcome = restoreEntry(
          vault, entry, entry.size,
          RestoreRequest{directory, true, lastNameComponent(entry.file), NamingPolicy::Numbered, key ? &*key : nullptr});
    } catch (const VaultReadError&) {
      throw;  // the vault itself failed: nothing further can be trusted
    } catch (const std::exception& error) {
      result.error = error.what();
    }
    report(result);
  }
}

CommandResult restoreImport(const ImportChoice& choice, const std::string& directory, const Console& console,
                            const vault_crypto::PassphraseSources* passphrases) {
  std::optional<VaultFile> vault = VaultFile::open();
  if (!vault) {
    console.err << "Vault nao encontrado.\n";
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

  ProgressMeter progress(console, "restaurando", import->entries.size(), import->total_bytes);
  std::size_t restored = 0;
  restoreImportEntries(*vault, *import, directory, passphrases, [&](const EntryRestoreResult& result) {
    progress.clear();
    if (result.restored()) {
      ++restored;
      console.out << "[Keyhold] Restaurado: " << console.forOut(result.outcome->path) << " (" << result.outcome->bytes
                  << " bytes)\n";
    } else {
      const std::string failure =
          result.outcome ? describeEntryCheck(result.outcome->check, result.entry.file, result.entry.size,
                                              result.entry.crc32)
                         : result.error;
      console.err << "[Keyhold] Falha ao restaurar " << console.forErr(result.entry.file) << ": "
                  << console.forErr(failure) << "\n";
    }
    progress.addBytes(result.entry.size);
    progress.fileDone();
  });
  progress.clear();
  console.out << "[Keyhold] Importacao " << import->number << " (" << console.forOut(import->datetime) << " | "
              << console.forOut(import->origin) << "): " << restored << " de " << import->entries.size()
              << " arquivos restaurados em " << console.forOut(directory) << "\n";
  return restored == import->entries.size() ? CommandResult::Completed : CommandResult::Incomplete;
}
