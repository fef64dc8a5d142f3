/*
 * Chooses which stored copy of a name is handed back and reports on later copies. copyCandidates
 * gathers every copy in vault order and narrows them by the import choice. takeCopy unlocks once
 * for all candidates, tries them in order while skipping refused ones, and stops at the first
 * attempt that succeeds. lookAtNewer then compares the size and CRC-32 of the plain bytes to list
 * later imports that hold different bytes. The text helpers turn the result into command-line
 * lines.
 */
#include "ops/copy_choice.hpp"

#include <optional>

#include "vault/crc32.hpp"

namespace {

// The plain bytes' size and CRC-32 of a copy; nothing when it cannot be read
// whole (a damaged or unopenable copy is nothing to point anyone to).
struct PlainPrint {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  bool operator==(const PlainPrint&) const = default;
};

// Streams the plain bytes through handBack, chaining the CRC from zero and summing chunk sizes;
// the print counts only when the verdict is intact.
std::optional<PlainPrint> plainPrint(OpenVault& vault, const StoredCopy& copy) {
  PlainPrint print;
  const EntryVerdict verdict = vault.handBack(copy.import, *copy.entry, [&](std::string_view chunk) {
    print.crc = updateCrc32(print.crc, chunk.data(), chunk.size());
    print.size += chunk.size();
  });
  if (!verdict.intact()) return std::nullopt;
  return print;
}

// What the copies after the taken one hold: other bytes (newer copies to
// tell of), or a refusal (a forged import must not hide a newer key).
void lookAtNewer(OpenVault& vault, const CopyCandidates& candidates, ChosenCopy& chosen) {
  const StoredCopy& copy = *chosen.taken;
  std::optional<PlainPrint> taken;
  for (const StoredCopy& later : candidates.all) {
    // Only copies from later imports count; earlier copies and other copies in the taken copy's
    // own import are skipped.
    if (later.import <= copy.import) continue;
    if (std::optional<EntryVerdict> refused = vault.refusal(later.import, *later.entry)) {
      // A torn import is skipped without a note; every other refusal is recorded with its reason.
      if (refused->kind != EntryVerdict::Kind::TornImport)
        chosen.newerRefused.emplace_back(later.import, refused->reason);
      continue;
    }
    // The taken copy is read at most once, and only when some later copy is not refused.
    if (!taken) taken = plainPrint(vault, copy);
    const std::optional<PlainPrint> other = plainPrint(vault, later);
    // An unreadable print adds nothing; the back check keeps two differing copies in one import
    // from listing that number twice.
    if (taken && other && *other != *taken &&
        (chosen.newerImports.empty() || chosen.newerImports.back() != later.import))
      chosen.newerImports.push_back(later.import);
  }
}

}  // namespace

CopyCandidates copyCandidates(OpenVault& vault, const std::string& name, const ImportChoice& choice) {
  CopyCandidates candidates;
  for (const VaultGroup& import : vault.framing().imports)
    for (const VaultEntry& entry : import.entries)
      if (entry.file == name) candidates.all.push_back({&entry, import.number, import.datetime});
  if (candidates.all.empty()) {
    candidates.missing = CopyCandidates::Missing::NotStored;
    return candidates;
  }
  // By import there is one candidate: falling back to another import's copy
  // would hand back a key other than the one asked for.
  if (choice.kind == ImportChoice::Kind::Last) {
    candidates.copies = {candidates.all.back()};
  } else if (choice.kind == ImportChoice::Kind::Number) {
    for (const StoredCopy& copy : candidates.all)
      if (copy.import == choice.number) {
        candidates.copies = {copy};
        break;
      }
    if (candidates.copies.empty()) candidates.missing = CopyCandidates::Missing::NotInImport;
  } else {
    candidates.copies = candidates.all;
  }
  return candidates;
}

ChosenCopy takeCopy(OpenVault& vault, const CopyCandidates& candidates, const CopyAttempt& attempt,
                    VerdictVoice voice) {
  std::vector<const VaultEntry*> entries;
  for (const StoredCopy& copy : candidates.copies) entries.push_back(copy.entry);
  // Every candidate's entry is passed at once, so the vault key is asked for once before any
  // attempt.
  vault.unlockFor(entries);

  ChosenCopy chosen;
  for (const StoredCopy& copy : candidates.copies) {
    std::optional<std::string> failure;
    // A refused copy gets the verdict's words and is never attempted.
    if (std::optional<EntryVerdict> refused = vault.refusal(copy.import, *copy.entry))
      failure = verdictText(*refused, *copy.entry, copy.entry->file, voice);
    else
      failure = attempt(copy);
    if (!failure) {
      chosen.taken = copy;
      // copy refers into candidates.copies, so its address shows whether it is the first
      // candidate.
      chosen.earlierDamaged = &copy != &candidates.copies.front();
      lookAtNewer(vault, candidates, chosen);
      return chosen;
    }
    // Only the first failure is kept for the final message.
    if (chosen.failure.empty()) chosen.failure = std::move(*failure);
  }
  chosen.tried = candidates.copies.size();
  return chosen;
}

std::string noIntactCopyText(const ChosenCopy& chosen) {
  // With a single copy tried, its failure stands alone.
  if (chosen.tried <= 1) return chosen.failure;
  return chosen.failure + " (nenhuma das " + std::to_string(chosen.tried) + " copias esta intacta)";
}

std::string newerCopiesText(const ChosenCopy& chosen, const std::string& shownName, const std::string& command) {
  if (chosen.newerImports.empty()) return {};
  std::string numbers;
  for (int import : chosen.newerImports) numbers += (numbers.empty() ? "" : ", ") + std::to_string(import);
  const bool one = chosen.newerImports.size() == 1;
  // The wording is singular or plural, and the suggested command names the newest import, which is
  // the list's last.
  return std::string(one ? "Ha uma copia mais nova de " : "Ha copias mais novas de ") + shownName +
         (one ? " na importacao " : " nas importacoes ") + numbers + ": keyhold " + command + " " + shownName +
         " --import " + std::to_string(chosen.newerImports.back());
}

std::vector<std::string> refusedNewerTexts(const ChosenCopy& chosen, const std::string& shownName) {
  std::vector<std::string> lines;
  for (const auto& [import, why] : chosen.newerRefused)
    lines.push_back("a copia de " + shownName + " na importacao " + std::to_string(import) +
                    " nao foi usada: " + why);
  return lines;
}
