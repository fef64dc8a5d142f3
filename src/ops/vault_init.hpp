#pragma once

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"
#include "ops/recovery_key_output.hpp"

#include <optional>

// Makes vault.khv (mode 0600): empty, or, with `encrypt`, holding an
// encrypted vault's own lines under a new passphrase (asked twice, or read
// from the passphrase file). A vault that is already there with anything in
// it is refused and never touched.
// With `recoveryKey`, an encrypted vault is made with a recovery key too,
// handed over once the vault is there.
CommandResult initVault(bool encrypt, const std::optional<RecoveryKeyRequest>& recoveryKey, const Console& console,
                        const vault_crypto::PassphraseSources& sources);
