#pragma once
// What makes a vault an encrypted one: its own lines (how its key is derived
// from the passphrase, and the check value that tells a wrong passphrase
// from damage), and the unlocking that asks for the passphrase. File data is
// sealed and opened by crypto's Sealer and Opener; framing, the CRC-32 of
// the stored bytes and the reader do not change.

#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "crypto/passphrase_source.hpp"
#include "ops/file_bytes.hpp"
#include "ops/vault_check.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

struct VaultKeyLines {
  vault_crypto::KdfParams params;
  vault_crypto::CheckValue check{};
};

// A passphrase that does not open this vault. Says nothing of the passphrase.
class WrongPassphrase : public std::runtime_error {
 public:
  WrongPassphrase();
};

// The vault's own lines: nothing for a plaintext vault. Lines that are there
// but damaged, or costs that are refused, are thrown (VaultReadError).
std::optional<VaultKeyLines> readVaultKeyLines(VaultSource& vault);

// The same from the lines a reader found before the first import.
std::optional<VaultKeyLines> parseVaultKeyLines(const std::vector<std::pair<std::string, std::string>>& vaultLines);

// Whether any entry of the vault is sealed: with or without key lines, the
// vault is then an encrypted one.
bool vaultHoldsSealedEntries(const VaultFraming& framing);
// Why an entry of an encrypted vault is foreign (no cipher, or one this
// version does not know); nothing for a sealed one.
std::optional<std::string> foreignEntryReason(const VaultEntry& entry);
// Whether the entry's sealed data can be opened with `opening`.
bool opens(const VaultEntry& entry, const EntryOpening& opening);

// The lines for a new encrypted vault, in their order.
std::vector<std::pair<std::string_view, std::string>> composeVaultKeyLines(const VaultKeyLines& lines);

// Asks for the passphrase, derives the key and checks it against the vault;
// a wrong one is thrown (WrongPassphrase), and so is a missing source
// (vault_crypto::PassphraseError) at once, never a wait.
vault_crypto::VaultKey unlockVault(const VaultKeyLines& lines, const vault_crypto::PassphraseSources& sources);

// unlockVault with the slow part, the key derivation, on a thread of its
// own, so that it overlaps whatever the caller does next. The passphrase is
// asked for at once (a missing source still fails at once); key() waits for
// the derivation and throws a wrong passphrase, on every call.
class PendingVaultKey {
 public:
  PendingVaultKey(const VaultKeyLines& lines, const vault_crypto::PassphraseSources& sources);
  const vault_crypto::VaultKey& key() const { return derivation_.get(); }

 private:
  std::shared_future<vault_crypto::VaultKey> derivation_;
};

// A new vault's lines and key: the passphrase asked twice (or read from the
// file), a fresh salt, the default costs.
std::pair<VaultKeyLines, vault_crypto::VaultKey> newVaultKey(const vault_crypto::PassphraseSources& sources);
