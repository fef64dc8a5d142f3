/*
 * Turns a passphrase and stored KdfParams into a VaultKey with Argon2id, and refuses costs outside
 * fixed bounds before any memory is allocated. newKdfParams draws a fresh random salt and checks
 * the chosen costs in the same way. The check value is a keyed BLAKE2b of a fixed label under the
 * vault key, and it is compared in constant time. The static asserts tie the header's sizes and
 * cost bounds to libsodium's constants.
 */
#include "crypto/key_derivation.hpp"

#include <sodium.h>

#include <new>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "crypto/sodium_init.hpp"

namespace vault_crypto {

// If libsodium's sizes or levels ever differ from these constants, the build fails instead of the
// code mis-sizing buffers.
static_assert(kVaultKeyBytes == crypto_secretstream_xchacha20poly1305_KEYBYTES);
static_assert(kVaultKeyBytes == crypto_kdf_KEYBYTES);
static_assert(kSaltBytes == crypto_pwhash_SALTBYTES);
static_assert(kMinOpsLimit == crypto_pwhash_OPSLIMIT_INTERACTIVE);
static_assert(kMinMemLimit == crypto_pwhash_MEMLIMIT_INTERACTIVE);
static_assert(kMaxMemLimit == crypto_pwhash_MEMLIMIT_SENSITIVE);
static_assert(kCheckValueBytes >= crypto_generichash_BYTES_MIN);
static_assert(kVaultKeyBytes >= crypto_generichash_KEYBYTES_MIN);

namespace {
// Changing the label changes every check value: it names its one purpose.
constexpr std::string_view kCheckLabel = "keyhold vault passphrase check 1";
}  // namespace

KdfParams newKdfParams(std::uint64_t opsLimit, std::uint64_t memLimit) {
  ensureSodium();
  KdfParams params;
  randombytes_buf(params.salt.data(), params.salt.size());
  params.opsLimit = opsLimit;
  params.memLimit = memLimit;
  // Checking here stops a vault from being created with costs that deriveVaultKey would later
  // refuse.
  if (checkKdfParams(params) != KdfParamsProblem::None)
    throw std::invalid_argument(describe(checkKdfParams(params)));
  return params;
}

KdfParamsProblem checkKdfParams(const KdfParams& params) {
  // The order decides which problem is reported: with opsLimit 1 and memLimit 2 GiB, the result is
  // OpsLimitTooLow.
  if (params.opsLimit < kMinOpsLimit) return KdfParamsProblem::OpsLimitTooLow;
  if (params.opsLimit > kMaxOpsLimit) return KdfParamsProblem::OpsLimitTooHigh;
  if (params.memLimit < kMinMemLimit) return KdfParamsProblem::MemLimitTooLow;
  if (params.memLimit > kMaxMemLimit) return KdfParamsProblem::MemLimitTooHigh;
  return KdfParamsProblem::None;
}

const char* describe(KdfParamsProblem problem) {
  switch (problem) {
    case KdfParamsProblem::None: return "key derivation costs accepted";
    case KdfParamsProblem::OpsLimitTooLow: return "key derivation pass count below the allowed minimum";
    case KdfParamsProblem::OpsLimitTooHigh: return "key derivation pass count above the allowed maximum";
    case KdfParamsProblem::MemLimitTooLow: return "key derivation memory below the allowed minimum";
    case KdfParamsProblem::MemLimitTooHigh: return "key derivation memory above the allowed maximum";
  }
  // Reached only for a value outside the enumerators.
  return "key derivation costs not recognised";
}

VaultKey::VaultKey(SecureBuffer bytes) : bytes_(std::move(bytes)) {
  // A key of any other length is refused, so every VaultKey holds exactly 32 bytes.
  if (bytes_.size() != kVaultKeyBytes) throw std::invalid_argument("a vault key has 32 bytes");
}

VaultKey deriveVaultKey(const SecureBuffer& passphrase, const KdfParams& params) {
  ensureSodium();
  const KdfParamsProblem problem = checkKdfParams(params);
  if (problem != KdfParamsProblem::None) throw std::invalid_argument(describe(problem));
  SecureBuffer key(kVaultKeyBytes);
  const int result = crypto_pwhash(key.data(), key.size(), reinterpret_cast<const char*>(passphrase.data()),
                                   passphrase.size(), params.salt.data(), params.opsLimit,
                                   static_cast<std::size_t>(params.memLimit), crypto_pwhash_ALG_ARGON2ID13);
  // Within the accepted costs the only way to fail is running out of memory.
  if (result != 0) throw std::bad_alloc();
  return VaultKey(std::move(key));
}

CheckValue computeCheckValue(const VaultKey& key) {
  ensureSodium();
  CheckValue value{};
  // The label is the message and the vault key is the BLAKE2b key, giving a 16-byte value.
  crypto_generichash(value.data(), value.size(), reinterpret_cast<const unsigned char*>(kCheckLabel.data()),
                     kCheckLabel.size(), key.bytes().data(), key.bytes().size());
  return value;
}

bool checkValueMatches(const VaultKey& key, const CheckValue& stored) {
  const CheckValue actual = computeCheckValue(key);
  // sodium_memcmp keeps the time of the comparison independent of where the values differ.
  return sodium_memcmp(actual.data(), stored.data(), actual.size()) == 0;
}

}  // namespace vault_crypto
