#pragma once
// Restoring one indexed entry straight from the vault file, with the
// wizard's words for what went wrong: how the tests and the fuzzer take a
// copy out without choosing among copies (the commands choose through
// copy_choice). The restoring itself is the one restore path.

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

#include "ops/entry_restore.hpp"
#include "ops/entry_verdict.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_index.hpp"

// What is wrong with a copy, in the wizard's words ("Read mismatch.",
// "CRC mismatch: ..."); empty for an intact one.
inline std::string wizardCheckText(const EntryCheck& check, const VaultEntry& entry) {
  return verdictText(dataVerdict(entry, check), entry, entry.file, VerdictVoice::Wizard);
}

// Writes one indexed entry into `outputDirectory` under a name that was
// free, after checking its bytes. Never throws: on failure returns false
// with a description in `error`.
inline bool extractVaultEntry(const VaultEntry& entry, const std::string& outputDirectory, std::string& outputPath,
                       std::uint64_t& bytesWritten, std::string& error) {
  outputPath.clear();
  bytesWritten = 0;
  error.clear();
  if (entry.data_offset < 0) {
    error = "Invalid data offset.";
    return false;
  }
  try {
    std::error_code why;
    std::optional<VaultFile> vault = VaultFile::open(why);
    const std::optional<RestoreOutcome> outcome =
        vault ? std::optional<RestoreOutcome>(restoreEntry(*vault, entry, entry.size,
                                                           RestoreRequest{outputDirectory, true,
                                                                          lastNameComponent(entry.file),
                                                                          NamingPolicy::Numbered, EntryOpening{}}))
              : std::nullopt;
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
