#pragma once
// Key slots: the vault key is random, and each way in (the passphrase, a
// recovery key) keeps its own copy of it, wrapped under a key only that way
// in can make. So a recovery key opens the vault as well as the passphrase,
// and a new passphrase can come with a new vault key.
//
// The vault's own lines (after the derivation's lines and key_check):
//
//   key_slot_passphrase=  the vault key wrapped under passphraseWrappingKey()
//   recovery_public=      the recovery key's public half, sealed under the vault key
//   key_slot_recovery=    the vault key sealed to that public half
//
// The recovery slot is a public-key one so that a recovery key outlives a
// new passphrase without being asked for, and without anything that an old
// vault key opens being able to open the new vault: the command that makes
// a new vault key opens recovery_public with the old key and seals the new
// key to it. Whoever held an old passphrase or an old vault key learns only
// a public key, which opens nothing. (A wrapping key kept sealed under the
// vault key would let an old copy plus the old passphrase open every vault
// key that came after.) A new recovery key replaces both recovery lines,
// under a new vault key.
//
// Every text is bound to `boundTo`, which the caller makes from the lines it
// must stay with (the derivation's name, salt and costs, and the slot's own
// name): a slot copied to another vault, or to another line, does not open.
//
// Text of a line: lower-case hex of the sealed bytes (a random 24-byte
// nonce and the XChaCha20-Poly1305 (IETF) ciphertext with its tag, or for
// the recovery slot libsodium's sealed box), then 32 more hex digits of a
// plain BLAKE2b digest of the bound lines and those bytes. The digest has
// no key: it only tells damage (to the line or to the lines it is bound to)
// from a wrong passphrase, before any key is derived, as key_check does.

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/key_derivation.hpp"
#include "crypto/recovery_key.hpp"
#include "crypto/secure_buffer.hpp"

namespace vault_crypto {

inline constexpr std::size_t kWrappingKeyBytes = 32;

// A fresh vault key from the system's random source.
VaultKey newRandomVaultKey();

// The passphrase slot's wrapping key: Argon2id under the vault's costs and
// salt (deriveVaultKey's derivation, with its checks and exceptions), then
// set apart from the key an older vault derives from the same passphrase.
SecureBuffer passphraseWrappingKey(const SecureBuffer& passphrase, const KdfParams& params);

// The recovery key's key pair (an X25519 one, for libsodium's sealed box),
// derived fast from the key's 160 random bits; only the secret half is secret.
struct RecoveryKeyPair {
  std::array<unsigned char, 32> publicKey{};
  SecureBuffer secretKey;
};
RecoveryKeyPair recoveryKeyPair(const RecoveryKey& key);

// Whether a slot or sealed text is whole and bound to `boundTo`, with no key
// (cheap: asked before any derivation). False means damage, never a wrong key.
bool sealedTextIntact(std::string_view text, std::string_view boundTo);

// The vault key under a wrapping key of kWrappingKeyBytes (both directions
// throw std::invalid_argument for a wrapping key of another size).
std::string wrapVaultKey(const SecureBuffer& wrappingKey, const VaultKey& key, std::string_view boundTo);
// Nothing for a wrong wrapping key or a text that is changed, malformed or
// bound elsewhere: sealedTextIntact tells those apart.
std::optional<VaultKey> unwrapVaultKey(const SecureBuffer& wrappingKey, std::string_view text,
                                       std::string_view boundTo);

// A secret (a wrapping key; not empty) sealed under a subkey of the vault
// key, and opened again; nothing as for unwrapVaultKey.
std::string sealForKey(const VaultKey& vaultKey, const SecureBuffer& secret, std::string_view boundTo);
std::optional<SecureBuffer> openWithKey(const VaultKey& vaultKey, std::string_view text, std::string_view boundTo);

// The recovery lines of a vault, each bound to its own line.
struct RecoveryLines {
  std::string publicKey;  // recovery_public=
  std::string slot;       // key_slot_recovery=
};

// The lines for a new recovery key.
RecoveryLines recoveryLinesFor(const RecoveryKey& recovery, const VaultKey& vaultKey, std::string_view publicBoundTo,
                               std::string_view slotBoundTo);
// The recovery lines carried over to a new vault key, without the recovery
// key: nothing when `oldPublic` does not open under the old key.
std::optional<RecoveryLines> carryRecoveryLines(const VaultKey& oldKey, std::string_view oldPublic,
                                                std::string_view oldPublicBoundTo, const VaultKey& newKey,
                                                std::string_view publicBoundTo, std::string_view slotBoundTo);
// The vault key from a recovery slot; nothing as for unwrapVaultKey.
std::optional<VaultKey> openRecoverySlot(const RecoveryKey& recovery, std::string_view slot,
                                         std::string_view slotBoundTo);

}  // namespace vault_crypto
