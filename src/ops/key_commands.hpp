#pragma once
// Keys that change: a new passphrase, a new recovery key, a plain vault
// encrypted. Each writes the whole vault anew (VaultRewrite) under a fresh
// salt and a fresh random vault key, every file sealed again and every
// import authenticated again, so nothing the old key opened stays in the
// file: an old copy and an old passphrase open nothing added later.

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"
#include "ops/recovery_key_output.hpp"

// `current` gives this vault's passphrase or its recovery key; `fresh` the
// new passphrase (asked twice on a terminal). A recovery key is kept.
CommandResult changePassphrase(const Console& console, const vault_crypto::PassphraseSources& current,
                               const vault_crypto::PassphraseSources& fresh);
// A new recovery key (with the passphrase): the one before stops opening the vault.
CommandResult issueRecoveryKey(const Console& console, const RecoveryKeyRequest& request,
                               const vault_crypto::PassphraseSources& current);
// A plaintext vault encrypted under a new passphrase.
CommandResult encryptVault(const Console& console, const vault_crypto::PassphraseSources& fresh);
