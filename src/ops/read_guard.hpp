#pragma once
// What every reader of stored files asks before it hands one back: in an
// encrypted vault, whether the entry is sealed as this version seals (an
// entry without a cipher, or of a cipher not known here, is foreign: never
// handed back) and whether its import is authentic. The vault's key is
// asked for once, only when a sealed entry is wanted.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "crypto/passphrase_source.hpp"
#include "ops/file_bytes.hpp"
#include "ops/import_authentication.hpp"
#include "ops/vault_check.hpp"
#include "ops/vault_encryption.hpp"

// Whether any entry of the vault is sealed: with or without key lines, the
// vault is then an encrypted one.
bool vaultHoldsSealedEntries(const VaultFraming& framing);
// Why an entry of an encrypted vault is foreign (no cipher, or one this
// version does not know); nothing for a sealed one.
std::optional<std::string> foreignEntryReason(const VaultEntry& entry);
// Whether the entry's sealed data can be opened with `opening`.
bool opens(const VaultEntry& entry, const EntryOpening& opening);

class ReadGuard {
 public:
  // `framing` is the whole vault's, and must outlive the guard. Damaged key
  // lines are thrown (VaultReadError).
  // `warn` hears a warning line (a vault cut back since this machine saw it).
  using Warn = std::function<void(const std::string&)>;
  ReadGuard(VaultSource& vault, const VaultFraming& framing, const vault_crypto::PassphraseSources* passphrases,
            Warn warn = {});

  // Key lines, or any sealed entry: a vault stripped of its key lines is
  // still an encrypted one.
  bool encrypted() const { return encrypted_; }

  // Why `entry` must not be handed back, without the key: a foreign entry.
  std::optional<std::string> foreign(const VaultEntry& entry) const;

  // Why `entry` of import `number` must not be handed back; nothing when it
  // may, and then opening() opens it. Asks for the passphrase the first
  // time a sealed entry is wanted (a wrong one is thrown).
  std::optional<std::string> refusal(int number, const VaultEntry& entry);
  EntryOpening opening(int number);

  // Why import `number` is refused whole: it was changed or inserted
  // without the passphrase. Nothing for a plaintext vault.
  std::optional<std::string> importRefusal(int number);

  // Asks for the passphrase now when any of `entries` is sealed and not foreign.
  void unlockFor(const std::vector<const VaultEntry*>& entries);

 private:
  const vault_crypto::VaultKey& key();
  const ImportAuthenticity& authenticity(int number);

  VaultSource& vault_;
  const VaultFraming& framing_;
  const vault_crypto::PassphraseSources* passphrases_;
  std::optional<VaultKeyLines> keyLines_;
  bool encrypted_ = false;
  std::optional<vault_crypto::VaultKey> key_;
  std::optional<ImportChain> chain_;
  std::vector<ImportChain::Position> positions_;
  std::map<int, ImportAuthenticity> checked_;
  Warn warn_;
};
