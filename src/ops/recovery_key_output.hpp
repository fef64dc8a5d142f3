#pragma once
// Handing a new recovery key to its owner, once: on the terminal, or in a
// file of its own (mode 0600, never over an existing file) whose first line
// is the key alone, so the file works as KEYHOLD_PASSPHRASE_FILE. It is
// never written where it was not asked to go.

#include <optional>
#include <string>

#include "crypto/recovery_key.hpp"
#include "ops/console_text.hpp"

struct RecoveryKeyRequest {
  std::optional<std::string> output;  // --output FILE; the terminal when not given
};

// Why the key cannot go where it was asked to, known before any key is made
// or any vault changed: FILE already there, or no terminal to show it on.
std::optional<std::string> recoveryKeyOutputRefusal(const std::optional<std::string>& output, const Console& console);

// Writes the key's file, synced (thrown on failure; nothing half-written is
// left), or shows the key on the console with how to keep it.
void handOverRecoveryKey(const vault_crypto::RecoveryKey& key, const std::optional<std::string>& output,
                         const Console& console);
// Removes a key file written for a change that then failed: that key
// opens nothing.
void withdrawRecoveryKeyFile(const std::string& output) noexcept;
