#include "ops/import_restore.hpp"

#include <sys/resource.h>

#include <algorithm>
#include <memory>

#include <filesystem>
#include <optional>
#include <ostream>
#include <vector>

#include "ops/progress_meter.hpp"
#include "vault/vault_reader.hpp"

namespace {

// The import chosen: its number, or the newest for "last".
const VaultGroup* findImport(const VaultFraming& framing, const ImportChoice& choice) {
  if (framing.imports.empty()) return nullptr;
  if (choice.kind == ImportChoice::Kind::Last) return &framing.imports.back();
  if (choice.number < 1 || static_cast<std::size_t>(choice.number) > framing.imports.size()) return nullptr;
  return &framing.imports[static_cast<std::size_t>(choice.number - 1)];
}

// How many files are written before their syncs: each holds a descriptor
// until it is named, so a quarter of what the process may open, at most
// what may be staged at once.
std::size_t stagingBatch() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kMostStagedAtOnce;
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 1, kMostStagedAtOnce);
}

}  // namespace

ImportRefused::ImportRefused(const std::string& why) : std::runtime_error(why) {}

std::string EntryRestoreResult::failure(VerdictVoice voice) const {
  if (verdict) return verdictText(*verdict, entry, entry.file, voice);
  if (outcome && !outcome->restored) return verdictText(dataVerdict(entry, outcome->check), entry, entry.file, voice);
  return error;
}

void restoreImportEntries(OpenVault& vault, int number, const std::string& directory,
                          const std::function<void(const EntryRestoreResult&)>& report) {
  const VaultGroup& import = vault.framing().imports.at(static_cast<std::size_t>(number - 1));
  std::vector<const VaultEntry*> entries;
  for (const VaultEntry& entry : import.entries) entries.push_back(&entry);
  vault.unlockFor(entries);
  // An import changed or inserted without the passphrase is refused whole,
  // before anything is written.
  if (std::optional<std::string> why = vault.importRefusal(import.number)) throw ImportRefused(*why);
  // The files are written a batch at a time, synced together, then named;
  // the directory's names are synced once, at the end, for all of them.
  // Until then no file is claimed safely on disk: only the caller's
  // summary, after this returns, does.
  std::vector<std::string> createdDirectories;
  bool anyRestored = false;
  const auto syncNames = [&] {
    if (anyRestored) syncRestoredNames(directory, createdDirectories);
  };
  struct Pending {
    const VaultEntry* entry;
    std::unique_ptr<StagedRestore> staged;
    std::optional<EntryVerdict> verdict;
    std::string error;
  };
  const std::size_t batch = stagingBatch();
  bool directoryMade = false;
  try {
    for (std::size_t first = 0; first < import.entries.size(); first += batch) {
      std::vector<Pending> pending;
      for (std::size_t i = first; i < std::min(first + batch, import.entries.size()); ++i) {
        const VaultEntry& entry = import.entries[i];
        Pending next{&entry, nullptr, std::nullopt, {}};
        if (std::optional<EntryVerdict> refused = vault.refusal(import.number, entry)) {
          next.verdict = std::move(refused);
        } else {
          try {
            next.staged = std::make_unique<StagedRestore>(
                vault.source(), entry, entry.size,
                RestoreRequest{directory, true, lastNameComponent(entry.file), NamingPolicy::Numbered,
                               vault.opening(import.number), true, directoryMade});
            // A damaged copy takes back the directories it made; a staged one keeps them.
            directoryMade = directoryMade || next.staged->holdsCopy();
          } catch (const VaultReadError&) {
            throw;  // the vault itself failed: nothing further can be trusted
          } catch (const std::filesystem::filesystem_error& error) {
            // The directory cannot be made: every file would fail alike, so
            // it is said once, with the system's reason.
            throw std::runtime_error("Erro ao criar " + error.path1().string() + ": " + error.code().message());
          } catch (const std::exception& error) {
            next.error = error.what();
          }
        }
        pending.push_back(std::move(next));
      }
      std::vector<StagedRestore*> staged;
      for (Pending& each : pending)
        if (each.staged) staged.push_back(each.staged.get());
      syncStagedTogether(staged);
      for (Pending& each : pending) {
        EntryRestoreResult result{*each.entry, std::nullopt, each.verdict, each.error};
        if (each.staged) {
          try {
            result.outcome = each.staged->finish();
            if (result.outcome->restored) {
              anyRestored = true;
              createdDirectories.insert(createdDirectories.end(), result.outcome->createdDirectories.begin(),
                                        result.outcome->createdDirectories.end());
            }
          } catch (const std::exception& error) {
            result.error = error.what();
          }
          each.staged.reset();
        }
        report(result);
      }
    }
  } catch (...) {
    // Files said restored keep their names where the disk allows.
    try {
      syncNames();
    } catch (const std::exception&) {
    }
    throw;
  }
  syncNames();
}

CommandResult restoreImport(const ImportChoice& choice, const std::string& directory, const Console& console,
                            const vault_crypto::PassphraseSources* passphrases) {
  std::optional<OpenVault> vault = openForCommand(console, "Vault nao encontrado.", passphrases);
  if (!vault) return CommandResult::Refused;
  const VaultGroup* import = findImport(vault->framing(), choice);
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
  restoreImportEntries(*vault, import->number, directory, [&](const EntryRestoreResult& result) {
    progress.clear();
    if (result.restored()) {
      ++restored;
      console.out << "[Keyhold] Restaurado: " << console.forOut(result.outcome->path) << " (" << result.outcome->bytes
                  << " bytes)\n";
    } else {
      const std::string failure = result.failure(VerdictVoice::CommandLine);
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
