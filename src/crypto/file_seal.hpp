#pragma once
// One stored file's data, sealed with XChaCha20-Poly1305 in libsodium's
// secretstream construction. Layout of the sealed bytes:
//
//   24-byte stream header (random; every file has its own)
//   chunk*  each 64 KiB of plaintext + 17 bytes, the last one shorter or
//           equal, and only the last one tagged FINAL
//
// An empty file is the header and one empty FINAL chunk. A file of exactly
// n * 64 KiB has n chunks, the n-th FINAL. So the sealed size follows from
// the plaintext size alone, and a writer can record it before the data.
//
// Both directions hold at most one chunk, whatever the file's size.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "crypto/secure_buffer.hpp"

namespace vault_crypto {

inline constexpr std::size_t kStreamHeaderBytes = 24;   // crypto_secretstream_xchacha20poly1305_HEADERBYTES
inline constexpr std::size_t kChunkOverheadBytes = 17;  // crypto_secretstream_xchacha20poly1305_ABYTES
inline constexpr std::size_t kChunkPlainBytes = 64 * 1024;
inline constexpr std::size_t kChunkSealedBytes = kChunkPlainBytes + kChunkOverheadBytes;

// Bytes a file of `plainSize` bytes occupies once sealed. Throws
// std::overflow_error when that does not fit in 64 bits.
std::uint64_t sealedSize(std::uint64_t plainSize);
// The plaintext size that seals to exactly `sealedSize` bytes, or nothing
// when no plaintext does (a stored size that cannot be right).
std::optional<std::uint64_t> plainSizeOf(std::uint64_t sealedSize);

// Both directions take what the sealed bytes are bound to (a stored file's
// name): every chunk is authenticated together with it, so sealed bytes
// moved to another entry do not open there. Empty binds to nothing.

// Seals one file. Push the plaintext in pieces of any size, then finish;
// each call appends the sealed bytes it completes to `out` (the first one
// starts with the stream header). The key of the stream is derived from the
// vault key for file data only, and is wiped with the sealer. A writer that
// recorded sealedSize() of the file's size beforehand compares plainBytes()
// with that size before finishing: a file that changed while it was read
// would otherwise not match its recorded size.
class Sealer {
 public:
  explicit Sealer(const VaultKey& key, std::string_view boundTo = {});
  ~Sealer();
  Sealer(const Sealer&) = delete;
  Sealer& operator=(const Sealer&) = delete;

  void push(std::span<const char> plain, std::vector<char>& out);
  // Seals what is left as the FINAL chunk. Nothing may be pushed afterwards.
  void finish(std::vector<char>& out);

  std::uint64_t plainBytes() const { return plainBytes_; }

 private:
  void emitHeaderOnce(std::vector<char>& out);
  void sealChunk(const unsigned char* plain, std::size_t size, bool final, std::vector<char>& out);

  SecureBuffer state_;    // the secretstream state, which holds the key
  std::string boundTo_;
  SecureBuffer pending_;  // plaintext of the chunk not yet sealed: its first pendingSize_ bytes
  std::size_t pendingSize_ = 0;
  std::array<unsigned char, kStreamHeaderBytes> header_{};
  bool headerEmitted_ = false;
  bool finished_ = false;
  std::uint64_t plainBytes_ = 0;
};

enum class OpenStatus {
  Ok,             // everything so far authenticated (after finish: the whole file)
  Damaged,        // a chunk failed authentication: wrong key, changed, moved or foreign bytes
  Truncated,      // the bytes end before the FINAL chunk
  TrailingBytes,  // bytes follow the FINAL chunk
  BadSize,        // no sealed file has the size given to the opener
};

// Opens one sealed file of a known sealed size (a stored entry's recorded
// size). Push the sealed bytes in pieces of any size, then finish.
// Plaintext is appended to `plain` chunk by chunk, each chunk only once it
// has been authenticated; but that the file is whole is known only when
// finish() returns Ok, so a caller must not commit what it was given before
// then. After a failure every later call returns the same status and
// yields nothing more.
//
// The size fixes where each chunk ends, so a stream cut short or extended
// is told apart from damage even when the size was changed to match: the
// chunk that must be last has to carry the FINAL tag and no other may.
class Opener {
 public:
  Opener(const VaultKey& key, std::uint64_t sealedSize, std::string_view boundTo = {});
  ~Opener();
  Opener(const Opener&) = delete;
  Opener& operator=(const Opener&) = delete;

  [[nodiscard]] OpenStatus push(std::span<const char> sealed, std::vector<char>& plain);
  [[nodiscard]] OpenStatus finish();

  std::uint64_t plainBytes() const { return plainBytes_; }

 private:
  bool startStream(const unsigned char* header);
  void openChunk(const unsigned char* sealed, std::size_t size, std::vector<char>& plain);
  void fail(OpenStatus status);

  SecureBuffer state_;  // the stream state, and the subkey until the stream header arrives
  std::string boundTo_;
  std::uint64_t sealedSize_;
  std::uint64_t done_ = 0;              // bytes of whole headers and chunks handled
  std::vector<unsigned char> pending_;  // bytes of an incomplete header or chunk
  bool finalSeen_ = false;
  OpenStatus status_ = OpenStatus::Ok;
  std::uint64_t plainBytes_ = 0;
};

// One line about a status, for an error message.
const char* describe(OpenStatus status);

}  // namespace vault_crypto
