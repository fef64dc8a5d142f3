#include "ops/copy_choice.hpp"

#include <optional>

#include "ops/read_guard.hpp"
#include "vault/crc32.hpp"

namespace {

// The plain bytes' size and CRC-32 of a copy; nothing when it cannot be read
// whole (a damaged or unopenable copy is nothing to point anyone to).
struct PlainPrint {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool operator==(const PlainPrint&) const = default;
};

std::optional<PlainPrint> plainPrint(VaultSource& vault, const StoredCopy& copy, const EntryOpening& opening) {
  PlainPrint print;
  print.crc = 0;
  const EntryCheck check = streamFileBytes(vault, copy.entry, copy.entry.size, opening, [&](std::string_view chunk) {
    print.crc = updateCrc32(print.crc, chunk.data(), chunk.size());
    print.size += chunk.size();
  });
  if (check.status != EntryCheck::Status::Ok) return std::nullopt;
  return print;
}

}  // namespace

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
      std::optional<PlainPrint> taken;
      for (const StoredCopy* later = &copy + 1; later != candidates.copies.data() + candidates.copies.size(); ++later) {
        if (later->import == copy.import || guard.refusal(later->import, later->entry)) continue;
        if (!taken) taken = plainPrint(vault, copy, guard.opening(copy.import));
        const std::optional<PlainPrint> other = plainPrint(vault, *later, guard.opening(later->import));
        if (taken && other && *other != *taken &&
            (chosen.newerImports.empty() || chosen.newerImports.back() != later->import))
          chosen.newerImports.push_back(later->import);
      }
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

std::string newerCopiesText(const ChosenCopy& chosen, const std::string& shownName, const std::string& command) {
  if (chosen.newerImports.empty()) return {};
  std::string numbers;
  for (int import : chosen.newerImports) numbers += (numbers.empty() ? "" : ", ") + std::to_string(import);
  const bool one = chosen.newerImports.size() == 1;
  return std::string(one ? "Ha uma copia mais nova de " : "Ha copias mais novas de ") + shownName +
         (one ? " na importacao " : " nas importacoes ") + numbers + ": keyhold " + command + " " + shownName +
         " --import " + std::to_string(chosen.newerImports.back());
}
