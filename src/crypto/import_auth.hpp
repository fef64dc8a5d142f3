#pragma once
// The authenticator of an import in an encrypted vault: a keyed BLAKE2b
// (libsodium's crypto_generichash) under a subkey of the vault key, over the
// meaning of the import (its header lines, each sealed stream's header) and
// the authenticator of the import before it. So the imports form a chain
// that starts at the vault's own lines: one changed, inserted, deleted,
// reordered or replayed without the key breaks it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "crypto/secure_buffer.hpp"

namespace vault_crypto {

inline constexpr std::size_t kLinkBytes = 32;
// One link of the chain: an import's authenticator, or the chain's start.
using ChainLink = std::array<unsigned char, kLinkBytes>;

// Sealed data of an authenticated import: bound to its entry's name and to
// the link its import chains from, so it opens nowhere else and cannot be
// passed off as an older, unauthenticated kind.
inline constexpr std::string_view kChainedCipherName = "xchacha20poly1305-secretstream-64k-chained";

// What sealed data of kChainedCipherName is bound to.
std::string chainedBinding(std::string_view name, const ChainLink& chainsFrom);

// The vault key's subkey for authenticators only.
class ChainKey {
 public:
  explicit ChainKey(const VaultKey& key);
  const SecureBuffer& bytes() const { return bytes_; }

 private:
  SecureBuffer bytes_;
};

// Where the chain starts: the vault's own lines ("key=", value), in order.
ChainLink chainStart(const ChainKey& key, const std::vector<std::pair<std::string, std::string>>& vaultLines);

// An import's authenticator, fed piece by piece. Each piece is taken with
// its length, so no two different sequences of pieces give the same input.
class ImportAuthenticator {
 public:
  ImportAuthenticator(const ChainKey& key, const ChainLink& chainsFrom);
  ~ImportAuthenticator();
  ImportAuthenticator(const ImportAuthenticator&) = delete;
  ImportAuthenticator& operator=(const ImportAuthenticator&) = delete;

  void add(std::string_view piece);
  void addCount(std::uint64_t count);
  ChainLink finish();

 private:
  SecureBuffer state_;
};

// 64 lower-case hex digits; nothing for anything else.
std::string encodeLink(const ChainLink& link);
std::optional<ChainLink> decodeLink(std::string_view text);
// Compared in constant time.
bool sameLink(const ChainLink& a, const ChainLink& b);

}  // namespace vault_crypto
