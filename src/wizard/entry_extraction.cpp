/*
 * Restores one indexed entry through restoreFromVaultFile and turns every way it can fail into a
 * single error string. wizardCheckText gives a failed check's verdict in the wizard's voice.
 */
#include "wizard/entry_extraction.hpp"

#include <exception>
#include <optional>

#include "ops/entry_restore.hpp"
#include "ops/entry_verdict.hpp"

std::string wizardCheckText(const EntryCheck& check, const VaultEntry& entry) {
  return verdictText(dataVerdict(entry, check), entry, entry.file, VerdictVoice::Wizard);
}

bool extractVaultEntry(const VaultEntry& entry, const std::string& outputDirectory, std::string& outputPath,
                       std::uint64_t& bytesWritten, std::string& error) {
  // The outputs are cleared first, so a failed call never leaves an earlier call's path or byte
  // count behind.
  outputPath.clear();
  bytesWritten = 0;
  error.clear();
  if (entry.data_offset < 0) {
    error = "Invalid data offset.";
    return false;
  }
  try {
    std::error_code why;
    const std::optional<RestoreOutcome> outcome = restoreFromVaultFile(
        entry, entry.size,
        RestoreRequest{outputDirectory, true, lastNameComponent(entry.file), NamingPolicy::Numbered,
                       EntryOpening{}},
        why);
    // No outcome means the vault could not be opened; `why` supplies the reason appended to the
    // text.
    if (!outcome) {
      error = withOpenReason("Vault nao encontrado.", why);
      return false;
    }
    if (!outcome->restored) {
      error = wizardCheckText(outcome->check, entry);
      return false;
    }
    outputPath = outcome->path;
    bytesWritten = outcome->bytes;
    return true;
  } catch (const std::exception& caught) {
    error = caught.what();
    return false;
  }
}
