#include "crypto/key_slots.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include "crypto/header_values.hpp"
#include "crypto/sodium_init.hpp"

namespace vault_crypto {

static_assert(kWrappingKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kWrappingKeyBytes >= crypto_kdf_BYTES_MIN && kWrappingKeyBytes <= crypto_kdf_BYTES_MAX);
static_assert(kRecoveryKeyBytes >= crypto_generichash_KEYBYTES_MIN);

namespace {

constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr std::size_t kDigestBytes = 16;
constexpr std::size_t kDigestDigits = 2 * kDigestBytes;
using Digest = std::array<unsigned char, kDigestBytes>;

// What each text is: part of what it is bound to, so a wrapped vault key
// and a sealed wrapping key never pass for each other.
constexpr std::string_view kSlotPurpose = "keyhold key slot 1";
constexpr std::string_view kSealedPurpose = "keyhold sealed under the vault key 1";
constexpr std::string_view kDigestLabel = "keyhold sealed line 1";
constexpr std::string_view kPassphraseLabel = "keyhold passphrase slot 1";
constexpr std::string_view kRecoveryLabel = "keyhold recovery key pair 1";
constexpr std::string_view kRecoverySlotPurpose = "keyhold recovery slot 1";

// Secrets sealed under the vault key use a subkey of their own, as file
// data and authenticators do.
constexpr char kSealedContext[crypto_kdf_CONTEXTBYTES + 1] = "KHVslots";
constexpr std::uint64_t kSealedSubkeyId = 1;

const unsigned char* asBytes(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::string associatedData(std::string_view purpose, std::string_view boundTo) {
  std::string data(purpose);
  data.push_back('\0');  // the purposes hold no NUL, so the two cannot run together
  data.append(boundTo);
  return data;
}

Digest digestOf(std::span<const unsigned char> sealed, std::string_view boundTo) {
  ensureSodium();
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, kDigestBytes);
  crypto_generichash_update(&state, asBytes(kDigestLabel), kDigestLabel.size());
  unsigned char length[8];
  for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(std::uint64_t{boundTo.size()} >> (8 * i));
  crypto_generichash_update(&state, length, sizeof length);
  crypto_generichash_update(&state, asBytes(boundTo), boundTo.size());
  crypto_generichash_update(&state, sealed.data(), sealed.size());
  Digest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

// The nonce and ciphertext of a text, when it is well formed and its digest
// agrees; nothing otherwise.
std::optional<std::vector<unsigned char>> sealedBytesOf(std::string_view text, std::string_view boundTo) {
  if (text.size() < 2 * (kNonceBytes + kTagBytes + 1) + kDigestDigits) return std::nullopt;
  const std::string_view sealedDigits = text.substr(0, text.size() - kDigestDigits);
  std::vector<unsigned char> sealed(sealedDigits.size() / 2);
  Digest digest{};
  if (!decodeBinary(sealedDigits, sealed) || !decodeBinary(text.substr(sealedDigits.size()), digest))
    return std::nullopt;
  const Digest expected = digestOf(sealed, boundTo);
  if (sodium_memcmp(expected.data(), digest.data(), digest.size()) != 0) return std::nullopt;
  return sealed;
}

std::string seal(const unsigned char* key, std::string_view purpose, const SecureBuffer& secret,
                 std::string_view boundTo) {
  ensureSodium();
  if (secret.empty()) throw std::invalid_argument("nothing to seal");
  std::vector<unsigned char> sealed(kNonceBytes + secret.size() + kTagBytes);
  randombytes_buf(sealed.data(), kNonceBytes);
  const std::string data = associatedData(purpose, boundTo);
  crypto_aead_xchacha20poly1305_ietf_encrypt(sealed.data() + kNonceBytes, nullptr, secret.data(), secret.size(),
                                             asBytes(data), data.size(), nullptr, sealed.data(), key);
  return encodeBinary(sealed) + encodeBinary(digestOf(sealed, boundTo));
}

std::optional<SecureBuffer> open(const unsigned char* key, std::string_view purpose, std::string_view text,
                                 std::string_view boundTo) {
  const auto sealed = sealedBytesOf(text, boundTo);
  if (!sealed) return std::nullopt;
  SecureBuffer secret(sealed->size() - kNonceBytes - kTagBytes);
  const std::string data = associatedData(purpose, boundTo);
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(secret.data(), nullptr, nullptr, sealed->data() + kNonceBytes,
                                                 sealed->size() - kNonceBytes, asBytes(data), data.size(),
                                                 sealed->data(), key) != 0)
    return std::nullopt;
  return secret;
}

SecureBuffer sealedSubkey(const VaultKey& vaultKey) {
  ensureSodium();
  SecureBuffer subkey(kWrappingKeyBytes);
  if (crypto_kdf_derive_from_key(subkey.data(), subkey.size(), kSealedSubkeyId, kSealedContext,
                                 vaultKey.bytes().data()) != 0)
    throw std::runtime_error("cannot derive the sealing key");
  return subkey;
}

SecureBuffer keyedHash(std::string_view label, const SecureBuffer& key) {
  ensureSodium();
  SecureBuffer out(kWrappingKeyBytes);
  crypto_generichash(out.data(), out.size(), asBytes(label), label.size(), key.data(), key.size());
  return out;
}

void requireWrappingKey(const SecureBuffer& wrappingKey) {
  if (wrappingKey.size() != kWrappingKeyBytes) throw std::invalid_argument("a wrapping key has 32 bytes");
}

}  // namespace

VaultKey newRandomVaultKey() {
  ensureSodium();
  SecureBuffer bytes(kVaultKeyBytes);
  crypto_kdf_keygen(bytes.data());
  return VaultKey(std::move(bytes));
}

// A vault written before key slots has deriveVaultKey's output as its vault
// key; hashing it under a label keeps a slot's wrapping key from ever being
// that key (a vault key wrapped under itself) when such a vault gains slots
// under the same salt.
SecureBuffer passphraseWrappingKey(const SecureBuffer& passphrase, const KdfParams& params) {
  return keyedHash(kPassphraseLabel, deriveVaultKey(passphrase, params).bytes());
}

// A fast derivation is enough here. A slow one (Argon2id) makes guessing a
// passphrase expensive because passphrases are few; a recovery key is 160
// bits from the system's random source, and 2^160 guesses are out of reach
// at any speed. A keyed BLAKE2b under a label gives the key pair's seed a
// purpose of its own, and costs no second and no memory at recovery.
RecoveryKeyPair recoveryKeyPair(const RecoveryKey& key) {
  const SecureBuffer seed = keyedHash(kRecoveryLabel, key.bytes());
  RecoveryKeyPair pair{{}, SecureBuffer(crypto_box_SECRETKEYBYTES)};
  crypto_box_seed_keypair(pair.publicKey.data(), pair.secretKey.data(), seed.data());
  return pair;
}

bool sealedTextIntact(std::string_view text, std::string_view boundTo) {
  return sealedBytesOf(text, boundTo).has_value();
}

std::string wrapVaultKey(const SecureBuffer& wrappingKey, const VaultKey& key, std::string_view boundTo) {
  requireWrappingKey(wrappingKey);
  return seal(wrappingKey.data(), kSlotPurpose, key.bytes(), boundTo);
}

std::optional<VaultKey> unwrapVaultKey(const SecureBuffer& wrappingKey, std::string_view text,
                                       std::string_view boundTo) {
  requireWrappingKey(wrappingKey);
  auto bytes = open(wrappingKey.data(), kSlotPurpose, text, boundTo);
  if (!bytes || bytes->size() != kVaultKeyBytes) return std::nullopt;
  return VaultKey(std::move(*bytes));
}

std::string sealForKey(const VaultKey& vaultKey, const SecureBuffer& secret, std::string_view boundTo) {
  return seal(sealedSubkey(vaultKey).data(), kSealedPurpose, secret, boundTo);
}

std::optional<SecureBuffer> openWithKey(const VaultKey& vaultKey, std::string_view text, std::string_view boundTo) {
  return open(sealedSubkey(vaultKey).data(), kSealedPurpose, text, boundTo);
}

namespace {

// A sealed box has no associated data, so what the recovery slot is bound
// to travels inside it, beside the vault key, and is checked on opening.
Digest boxBinding(std::string_view boundTo) {
  ensureSodium();
  Digest tag{};
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, tag.size());
  const std::string data = associatedData(kRecoverySlotPurpose, boundTo);
  crypto_generichash_update(&state, asBytes(data), data.size());
  crypto_generichash_final(&state, tag.data(), tag.size());
  return tag;
}

std::string sealToRecovery(const std::array<unsigned char, 32>& publicKey, const VaultKey& vaultKey,
                           std::string_view boundTo) {
  SecureBuffer message(kVaultKeyBytes + kDigestBytes);
  std::copy_n(vaultKey.bytes().data(), kVaultKeyBytes, message.data());
  const Digest tag = boxBinding(boundTo);
  std::copy(tag.begin(), tag.end(), message.data() + kVaultKeyBytes);
  std::vector<unsigned char> sealed(crypto_box_SEALBYTES + message.size());
  crypto_box_seal(sealed.data(), message.data(), message.size(), publicKey.data());
  return encodeBinary(sealed) + encodeBinary(digestOf(sealed, boundTo));
}

std::optional<std::array<unsigned char, 32>> openRecoveryPublic(const VaultKey& vaultKey, std::string_view text,
                                                                std::string_view boundTo) {
  const auto opened = openWithKey(vaultKey, text, boundTo);
  if (!opened || opened->size() != crypto_box_PUBLICKEYBYTES) return std::nullopt;
  std::array<unsigned char, 32> publicKey{};
  std::copy_n(opened->data(), publicKey.size(), publicKey.data());
  return publicKey;
}

}  // namespace

RecoveryLines recoveryLinesFor(const RecoveryKey& recovery, const VaultKey& vaultKey, std::string_view publicBoundTo,
                               std::string_view slotBoundTo) {
  const RecoveryKeyPair pair = recoveryKeyPair(recovery);
  return {sealForKey(vaultKey, SecureBuffer::copyOf(pair.publicKey), publicBoundTo),
          sealToRecovery(pair.publicKey, vaultKey, slotBoundTo)};
}

std::optional<RecoveryLines> carryRecoveryLines(const VaultKey& oldKey, std::string_view oldPublic,
                                                std::string_view oldPublicBoundTo, const VaultKey& newKey,
                                                std::string_view publicBoundTo, std::string_view slotBoundTo) {
  const auto publicKey = openRecoveryPublic(oldKey, oldPublic, oldPublicBoundTo);
  if (!publicKey) return std::nullopt;
  return RecoveryLines{sealForKey(newKey, SecureBuffer::copyOf(*publicKey), publicBoundTo),
                       sealToRecovery(*publicKey, newKey, slotBoundTo)};
}

std::optional<VaultKey> openRecoverySlot(const RecoveryKey& recovery, std::string_view slot,
                                         std::string_view slotBoundTo) {
  const auto sealed = sealedBytesOf(slot, slotBoundTo);
  if (!sealed || sealed->size() != crypto_box_SEALBYTES + kVaultKeyBytes + kDigestBytes) return std::nullopt;
  const RecoveryKeyPair pair = recoveryKeyPair(recovery);
  SecureBuffer message(kVaultKeyBytes + kDigestBytes);
  if (crypto_box_seal_open(message.data(), sealed->data(), sealed->size(), pair.publicKey.data(),
                           pair.secretKey.data()) != 0)
    return std::nullopt;
  const Digest tag = boxBinding(slotBoundTo);
  if (sodium_memcmp(message.data() + kVaultKeyBytes, tag.data(), tag.size()) != 0) return std::nullopt;
  SecureBuffer key(kVaultKeyBytes);
  std::copy_n(message.data(), kVaultKeyBytes, key.data());
  return VaultKey(std::move(key));
}

}  // namespace vault_crypto
