#pragma once
// The wizard's way of restoring one indexed entry, with the wizard's own
// words for what went wrong. The restoring itself is ops' one restore path.

#include <cstdint>
#include <string>

#include "vault/entry_data.hpp"
#include "vault/vault_index.hpp"

// What is wrong with a copy, in the wizard's words ("Read mismatch.",
// "CRC mismatch: ..."); empty for an intact one.
std::string wizardCheckText(const EntryCheck& check, const VaultEntry& entry);

// Writes one indexed entry into `outputDirectory` under a name that was free,
// after checking its bytes against the recorded CRC-32. Never throws: on
// failure returns false with a description in `error`; on success
// `outputPath` and `bytesWritten` tell what was written.
// (Sealed entries go through the copy choice and the import restore, which
// check their imports first; here they fail as data without the key.)
bool extractVaultEntry(const VaultEntry& entry, const std::string& outputDirectory, std::string& outputPath,
                       std::uint64_t& bytesWritten, std::string& error);
