#include "ops/vault_cat.hpp"

#include <optional>
#include <ostream>
#include <stdexcept>

#include "ops/copy_choice.hpp"
#include "ops/file_bytes.hpp"
#include "vault/entry_data.hpp"

CommandResult catStoredFile(const std::string& name, const ImportChoice& choice, const Console& console,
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
  if (candidates.missing == CopyCandidates::Missing::NotStored) {
    console.err << "[Keyhold] Arquivo " << console.forErr(name) << " nao encontrado no vault.\n";
    return CommandResult::Refused;
  }

  const ChosenCopy chosen = takeCopy(
      *vault, candidates, passphrases,
      [&](const StoredCopy& copy, const EntryOpening& opening) -> std::optional<std::string> {
        // First pass: the whole copy checked (a sealed one authenticated in
        // full); nothing is written for a damaged one.
        const EntryCheck check = streamFileBytes(*vault, copy.entry, copy.entry.size, opening, {});
        if (check.status != EntryCheck::Status::Ok)
          return describeEntryCheck(check, name, copy.entry.size, copy.entry.crc32);
        // Second pass: the same bytes out. The vault only grows, so they are
        // the bytes just checked; if not, the error still says so.
        const EntryCheck again = streamFileBytes(*vault, copy.entry, copy.entry.size, opening, [&](std::string_view chunk) {
          console.out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        });
        if (again.status != EntryCheck::Status::Ok)
          throw std::runtime_error(describeEntryCheck(again, name, copy.entry.size, copy.entry.crc32) +
                                   " (o vault mudou durante a leitura)");
        return std::nullopt;
      },
      [&](const std::string& warning) { console.err << "[Keyhold] Aviso: " << warning << "\n"; });
  if (!chosen.taken) throw std::runtime_error(noIntactCopyText(chosen));
  if (chosen.earlierDamaged)
    console.err << "[Keyhold] " << console.forErr(name) << " lido da importacao " << chosen.taken->import << " ("
                << console.forErr(chosen.taken->datetime) << "): as copias anteriores estao danificadas.\n";
  if (const std::string newer = newerCopiesText(chosen, console.forErr(name), "cat"); !newer.empty())
    console.err << "[Keyhold] " << newer << "\n";
  return CommandResult::Completed;
}
