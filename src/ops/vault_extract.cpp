#include "ops/vault_extract.hpp"

#include <optional>
#include <stdexcept>

#include "ops/copy_choice.hpp"
#include "ops/entry_restore.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;

CommandResult extractFromVault(const std::string& name, const Console& console,
                               const vault_crypto::PassphraseSources* passphrases) {
  return extractFromVault(name, ImportChoice{}, console, passphrases);
}

CommandResult extractFromVault(const std::string& name, const ImportChoice& choice, const Console& console,
                               const vault_crypto::PassphraseSources* passphrases) {
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault nao encontrado.", why) << "\n";
    return CommandResult::Refused;
  }
  const CopyCandidates candidates = copyCandidates(*vault, name, choice);
  if (candidates.missing == CopyCandidates::Missing::NotInImport) {
    console.err << "[Keyhold] Arquivo " << console.forErr(name) << " nao encontrado na importacao " << choice.number
                << ".\n";
    return CommandResult::Refused;
  }
  if (candidates.missing != CopyCandidates::Missing::None) {
    console.err << "[Keyhold] Arquivo " << console.forErr(name) << " nao encontrado no vault.\n";
    return CommandResult::Refused;
  }
  const std::string outputName = lastNameComponent(name);
  if (outputName.empty() || outputName == "." || outputName == "..")
    throw std::runtime_error("Nome invalido para restaurar: " + name);

  RestoreOutcome restored;
  const ChosenCopy chosen = takeCopy(
      *vault, candidates, passphrases,
      [&](const StoredCopy& copy, const EntryOpening& opening) -> std::optional<std::string> {
        try {
          const std::uint64_t size = copy.entry.size_text ? parseSizeStrict(*copy.entry.size_text) : 0;
          restored = restoreEntry(*vault, copy.entry, size,
                                  RestoreRequest{std::string(vf::kRestoreDirName), false, outputName,
                                                 NamingPolicy::Replace, opening});
          if (restored.restored) return std::nullopt;
          return describeEntryCheck(restored.check, name, size, copy.entry.crc32);
        } catch (const std::invalid_argument& unreadable) {
          return unreadable.what();
        } catch (const std::out_of_range& unreadable) {
          return unreadable.what();
        }
      },
      [&](const std::string& warning) { console.err << "[Keyhold] Aviso: " << warning << "\n"; });
  if (!chosen.taken) throw std::runtime_error(noIntactCopyText(chosen));
  if (chosen.earlierDamaged)
    console.err << "[Keyhold] " << console.forErr(name) << " restaurado da importacao " << chosen.taken->import << " ("
                << console.forErr(chosen.taken->datetime) << "): as copias anteriores estao danificadas.\n";
  if (const std::string newer = newerCopiesText(chosen, console.forErr(name), "extract"); !newer.empty())
    console.err << "[Keyhold] " << newer << "\n";
  console.out << "[Keyhold] Extraido para " << console.forOut(restored.path) << " (" << restored.bytes << " bytes)\n";
  return CommandResult::Completed;
}

CommandResult extractFromVault(const std::string& name, std::ostream& out, std::ostream& err) {
  return extractFromVault(name, Console{out, err});
}
