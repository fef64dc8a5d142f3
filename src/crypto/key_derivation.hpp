#pragma once
// From a passphrase to the vault key (Argon2id), and the short check value
// stored in the vault that tells a wrong passphrase apart from damaged data
// before any file is touched.

#include <array>
#include <cstddef>
#include <cstdint>

#include "crypto/secure_buffer.hpp"

namespace vault_crypto {

inline constexpr std::size_t kVaultKeyBytes = 32;
inline constexpr std::size_t kSaltBytes = 16;
inline constexpr std::size_t kCheckValueBytes = 16;

// Argon2id costs: passes over memory, and memory in bytes. The floor is
// libsodium's interactive level; the ceilings keep a hostile vault from
// making us allocate more than 1 GiB or run for more than a few seconds.
inline constexpr std::uint64_t kMinOpsLimit = 2;           // crypto_pwhash_OPSLIMIT_INTERACTIVE
inline constexpr std::uint64_t kMaxOpsLimit = 10;
inline constexpr std::uint64_t kMinMemLimit = 64ULL << 20;  // crypto_pwhash_MEMLIMIT_INTERACTIVE
inline constexpr std::uint64_t kMaxMemLimit = 1ULL << 30;   // crypto_pwhash_MEMLIMIT_SENSITIVE
// What a new vault gets: three passes over 64 MiB, about a tenth of a
// second here, so every command that needs the key stays quick.
inline constexpr std::uint64_t kDefaultOpsLimit = 3;
inline constexpr std::uint64_t kDefaultMemLimit = 64ULL << 20;

using Salt = std::array<unsigned char, kSaltBytes>;
using CheckValue = std::array<unsigned char, kCheckValueBytes>;

// Everything, besides the passphrase, that the derivation needs; stored in
// the vault in the clear.
struct KdfParams {
  Salt salt{};
  std::uint64_t opsLimit = kDefaultOpsLimit;
  std::uint64_t memLimit = kDefaultMemLimit;

  bool operator==(const KdfParams&) const = default;
};

// A fresh random salt with the given costs (the defaults unless a test
// wants the cheapest allowed ones).
KdfParams newKdfParams(std::uint64_t opsLimit = kDefaultOpsLimit, std::uint64_t memLimit = kDefaultMemLimit);

enum class KdfParamsProblem {
  None,
  OpsLimitTooLow,
  OpsLimitTooHigh,
  MemLimitTooLow,
  MemLimitTooHigh,
};

// Whether stored costs are ones we accept (read from a vault, they are untrusted).
KdfParamsProblem checkKdfParams(const KdfParams& params);
// One line about a problem, for an error message.
const char* describe(KdfParamsProblem problem);

// The 32-byte key a vault's contents are sealed under. Move-only, locked, wiped.
class VaultKey {
 public:
  explicit VaultKey(SecureBuffer bytes);
  const SecureBuffer& bytes() const { return bytes_; }

 private:
  SecureBuffer bytes_;
};

// Argon2id of `passphrase` under `params`. Throws std::invalid_argument for
// costs checkKdfParams refuses (nothing is allocated for them), and
// std::bad_alloc when the system cannot give the memory the costs ask for.
VaultKey deriveVaultKey(const SecureBuffer& passphrase, const KdfParams& params);

// A keyed BLAKE2b of a fixed label under the vault key: a different
// passphrase gives a different value, and the value reveals nothing of the key.
CheckValue computeCheckValue(const VaultKey& key);
// Constant-time comparison with the value stored in the vault.
bool checkValueMatches(const VaultKey& key, const CheckValue& stored);

}  // namespace vault_crypto
