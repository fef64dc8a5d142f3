#include "ops/copy_choice.hpp"

#include "ops/read_guard.hpp"

std::vector<StoredCopy> findCopies(VaultSource& vault, const std::string& name) {
  return copyCandidates(vault, name, ImportChoice{}).copies;
}

CopyCandidates copyCandidates(VaultSource& vault, const std::string& name, const ImportChoice& choice) {
  CopyCandidates candidates;
  candidates.framing = readVaultFraming(vault);
  for (const VaultGroup& import : candidates.framing.imports)
    for (const VaultEntry& entry : import.entries)
      if (entry.file == name) candidates.copies.push_back({entry, import.number, import.datetime});
  if (candidates.copies.empty()) {
    candidates.missing = CopyCandidates::Missing::NotStored;
    return candidates;
  }
  // By import there is one candidate: falling back to another import's copy
  // would hand back a key other than the one asked for.
  if (choice.kind == ImportChoice::Kind::Last) {
    candidates.copies.erase(candidates.copies.begin(), candidates.copies.end() - 1);
  } else if (choice.kind == ImportChoice::Kind::Number) {
    std::vector<StoredCopy> inImport;
    for (StoredCopy& copy : candidates.copies)
      if (copy.import == choice.number) {
        inImport.push_back(std::move(copy));
        break;
      }
    candidates.copies = std::move(inImport);
    if (candidates.copies.empty()) candidates.missing = CopyCandidates::Missing::NotInImport;
  }
  return candidates;
}

std::optional<VaultCopies> copiesInVaultFile(const std::string& name, const ImportChoice& choice) {
  std::optional<VaultFile> vault = VaultFile::open();
  if (!vault) return std::nullopt;
  CopyCandidates candidates = copyCandidates(*vault, name, choice);
  return VaultCopies{std::move(*vault), std::move(candidates)};
}

ChosenCopy takeCopy(VaultSource& vault, const CopyCandidates& candidates,
                    const vault_crypto::PassphraseSources* passphrases, const CopyAttempt& attempt,
                    const std::function<void(const std::string&)>& warn) {
  ReadGuard guard(vault, candidates.framing, passphrases, warn);
  std::vector<const VaultEntry*> entries;
  for (const StoredCopy& copy : candidates.copies) entries.push_back(&copy.entry);
  guard.unlockFor(entries);

  ChosenCopy chosen;
  for (const StoredCopy& copy : candidates.copies) {
    std::optional<std::string> failure = guard.refusal(copy.import, copy.entry);
    if (!failure) failure = attempt(copy, guard.opening(copy.import));
    if (!failure) {
      chosen.taken = copy;
      chosen.earlierDamaged = &copy != &candidates.copies.front();
      return chosen;
    }
    if (chosen.failure.empty()) chosen.failure = std::move(*failure);
  }
  chosen.tried = candidates.copies.size();
  return chosen;
}

std::string noIntactCopyText(const ChosenCopy& chosen) {
  if (chosen.tried <= 1) return chosen.failure;
  return chosen.failure + " (nenhuma das " + std::to_string(chosen.tried) + " copias esta intacta)";
}
