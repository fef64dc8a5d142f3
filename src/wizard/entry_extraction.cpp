#include "wizard/entry_extraction.hpp"

#include <exception>
#include <optional>

#include "ops/entry_restore.hpp"

std::string wizardCheckText(const EntryCheck& check, const VaultEntry& entry) {
  switch (check.status) {
    case EntryCheck::Status::Ok:
      return "";
    case EntryCheck::Status::Short:
      return "Read mismatch.";
    case EntryCheck::Status::Unauthentic:
      return "Sealed data does not open: " + check.failure + ".";
    case EntryCheck::Status::Unframed:
      return "Data does not end at its recorded size.";
    case EntryCheck::Status::CrcMismatch:
      break;
  }
  return "CRC mismatch: recorded " + crcHex(entry.crc32) + ", data has " + crcHex(check.computedCrc) + ".";
}

bool extractVaultEntry(const VaultEntry& entry, const std::string& outputDirectory, std::string& outputPath,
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
    const std::optional<RestoreOutcome> outcome = restoreFromVaultFile(
        entry, entry.size,
        RestoreRequest{outputDirectory, true, lastNameComponent(entry.file), NamingPolicy::Numbered,
                       EntryOpening{}},
        why);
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
