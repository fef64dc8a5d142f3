/*
 * Derives a subkey of the vault key with crypto_kdf and uses it to key BLAKE2b links. chainStart
 * hashes the vault's own lines under a start label. ImportAuthenticator begins from the previous
 * link under an import label, takes pieces through add and addCount in order, and finish yields
 * the next link. Every piece is hashed behind an 8-byte length, and the hash state lives in a
 * SecureBuffer. Links travel as 64 lower-case hex digits and are compared in constant time.
 */
#include "crypto/import_auth.hpp"

#include <sodium.h>

#include <stdexcept>

#include "crypto/sodium_init.hpp"

namespace vault_crypto {

namespace {

constexpr char kChainContext[crypto_kdf_CONTEXTBYTES + 1] = "KHVchain";
constexpr std::uint64_t kChainSubkeyId = 1;
constexpr std::string_view kStartLabel = "keyhold vault lines v1";
constexpr std::string_view kImportLabel = "keyhold import v1";

static_assert(kLinkBytes == crypto_generichash_BYTES);

// The hash state is stored inside a SecureBuffer that its callers size to
// sizeof(crypto_generichash_state), and it is viewed here as that struct.
crypto_generichash_state* stateIn(SecureBuffer& buffer) {
  return reinterpret_cast<crypto_generichash_state*>(buffer.data());
}

void addPiece(crypto_generichash_state* state, std::string_view piece) {
  unsigned char length[8];
  std::uint64_t size = piece.size();
  // The length is written as 8 little-endian bytes. The pieces "ab","c" and "a","bc" therefore
  // hash differently, with prefixes 2,1 against 1,2.
  for (unsigned char& byte : length) {
    byte = static_cast<unsigned char>(size & 0xFFU);
    size >>= 8;
  }
  crypto_generichash_update(state, length, sizeof length);
  crypto_generichash_update(state, reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
}

std::string_view asText(const ChainLink& link) {
  return {reinterpret_cast<const char*>(link.data()), link.size()};
}

}  // namespace

std::string chainedBinding(std::string_view name, const ChainLink& chainsFrom) {
  std::string binding(name);
  binding.push_back('\0');  // names hold no NUL, so the two parts cannot run together
  binding.append(asText(chainsFrom));
  return binding;
}

// Subkey id 1 under the chain context keeps this key apart from other subkeys of the same vault
// key; it is sized for a keyed BLAKE2b.
ChainKey::ChainKey(const VaultKey& key) : bytes_(crypto_generichash_KEYBYTES) {
  ensureSodium();
  if (crypto_kdf_derive_from_key(bytes_.data(), bytes_.size(), kChainSubkeyId, kChainContext, key.bytes().data()) != 0)
    throw std::runtime_error("cannot derive the chain key");
}

ChainLink chainStart(const ChainKey& key, const std::vector<std::pair<std::string, std::string>>& vaultLines) {
  SecureBuffer state(sizeof(crypto_generichash_state));
  // The start is keyed with the chain key, so it cannot be recomputed without the vault key.
  crypto_generichash_init(stateIn(state), key.bytes().data(), key.bytes().size(), kLinkBytes);
  addPiece(stateIn(state), kStartLabel);
  // Name and value go in as separate pieces in the given order, so reordering the lines changes
  // the start.
  for (const auto& [name, value] : vaultLines) {
    addPiece(stateIn(state), name);
    addPiece(stateIn(state), value);
  }
  ChainLink link{};
  crypto_generichash_final(stateIn(state), link.data(), link.size());
  return link;
}

ImportAuthenticator::ImportAuthenticator(const ChainKey& key, const ChainLink& chainsFrom)
    : state_(sizeof(crypto_generichash_state)) {
  crypto_generichash_init(stateIn(state_), key.bytes().data(), key.bytes().size(), kLinkBytes);
  addPiece(stateIn(state_), kImportLabel);
  // The previous link is the first piece after the label, so each link depends on every link
  // before it.
  addPiece(stateIn(state_), asText(chainsFrom));
}

ImportAuthenticator::~ImportAuthenticator() = default;

void ImportAuthenticator::add(std::string_view piece) { addPiece(stateIn(state_), piece); }

// Counts go in as decimal text: 3 becomes "3", taken with length 1.
void ImportAuthenticator::addCount(std::uint64_t count) { add(std::to_string(count)); }

ChainLink ImportAuthenticator::finish() {
  ChainLink link{};
  crypto_generichash_final(stateIn(state_), link.data(), link.size());
  return link;
}

std::string encodeLink(const ChainLink& link) {
  std::string hex(link.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), link.data(), link.size());
  hex.pop_back();
  return hex;
}

std::optional<ChainLink> decodeLink(std::string_view text) {
  // Exactly 64 digits, lower-case only; upper case or any other length gives nothing.
  if (text.size() != kLinkBytes * 2) return std::nullopt;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
  ChainLink link{};
  std::size_t length = 0;
  if (sodium_hex2bin(link.data(), link.size(), text.data(), text.size(), nullptr, &length, nullptr) != 0 ||
      length != link.size())
    return std::nullopt;
  return link;
}

// sodium_memcmp takes the same time wherever the links differ.
bool sameLink(const ChainLink& a, const ChainLink& b) { return sodium_memcmp(a.data(), b.data(), a.size()) == 0; }

}  // namespace vault_crypto
