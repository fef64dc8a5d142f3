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
#include "crypto/recovery_key.hpp"
#include "ops/file_bytes.hpp"
#include "ops/vault_check.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

struct VaultKeyLines {
  vault_crypto::KdfParams params;
  vault_crypto::CheckValue check{};  // of the vault key
  // The key slots (whole and bound to these lines when present). A vault
  // made before them has none: its key is the derivation's own output.
  std::optional<std::string> passphraseSlot;
  std::optional<std::string> recoveryPublic;  // with recoverySlot, or neither
  std::optional<std::string> recoverySlot;
};

// What a key line (`key`, with its "=") is bound to: the derivation's lines
// and the line's own name, so it opens in no other vault and on no other line.
std::string keyLineBinding(const vault_crypto::KdfParams& params, std::string_view key);

// A passphrase (or recovery key) that does not open this vault. Says
// nothing of what was typed.
class WrongPassphrase : public std::runtime_error {
 public:
  WrongPassphrase();
  explicit WrongPassphrase(const std::string& message) : std::runtime_error(message) {}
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
// (vault_crypto::PassphraseError) at once, never a wait. A recovery key,
// told by its form, opens the vault wherever a passphrase does.
vault_crypto::VaultKey unlockVault(const VaultKeyLines& lines, const vault_crypto::PassphraseSources& sources);
// The same for a secret already read.
vault_crypto::VaultKey openVaultKey(const vault_crypto::SecureBuffer& secret, const VaultKeyLines& lines);

// unlockVault with the slow part, the key derivation, on a thread of its
// own, so that it overlaps whatever the caller does next. The passphrase is
// asked for at once (a missing source still fails at once); key() waits for
// the derivation and throws a wrong passphrase, on every call.
class PendingVaultKey {
 public:
  PendingVaultKey(const VaultKeyLines& lines, const vault_crypto::PassphraseSources& sources);
  // A key already opened (the same vault's, opened before its lock was taken).
  explicit PendingVaultKey(vault_crypto::VaultKey ready);
  const vault_crypto::VaultKey& key() const { return derivation_.get(); }

 private:
  std::shared_future<vault_crypto::VaultKey> derivation_;
};

// A new vault's lines and key: a random vault key, a fresh salt, the
// default costs, the passphrase's slot and, with `recovery`, its slot.
struct NewVaultKey {
  VaultKeyLines lines;
  vault_crypto::VaultKey key;
};
// The slow part of a new vault key, which needs nothing of the old vault:
// fresh costs and salt, and the passphrase's wrapping key derived under them.
struct PreparedPassphrase {
  vault_crypto::KdfParams params;
  vault_crypto::SecureBuffer wrappingKey;
};
PreparedPassphrase preparePassphrase(const vault_crypto::SecureBuffer& passphrase);
NewVaultKey newVaultKey(const PreparedPassphrase& prepared, const vault_crypto::RecoveryKey* recovery = nullptr);
NewVaultKey newVaultKey(const vault_crypto::SecureBuffer& passphrase, const vault_crypto::RecoveryKey* recovery = nullptr);
// The same with the passphrase asked twice (or read from the file).
NewVaultKey newVaultKey(const vault_crypto::PassphraseSources& sources);
// The lines of a new vault key that keeps the recovery key of `oldLines`
// (opened with `oldKey`) without asking for it; nothing to keep when the
// old vault has no recovery key.
NewVaultKey newVaultKeyKeepingRecovery(const PreparedPassphrase& prepared, const VaultKeyLines& oldLines,
                                       const vault_crypto::VaultKey& oldKey);
