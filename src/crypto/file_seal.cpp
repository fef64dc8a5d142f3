/*
 * Seals and opens one stored file's bytes as a libsodium secretstream, under a subkey derived from
 * the vault key, in chunks of 64 KiB. Sealer buffers up to one chunk of plaintext until later data
 * or finish shows whether it is the last, so only the last chunk carries the FINAL tag. Opener
 * uses the recorded sealed size to work out where each chunk ends and which one must be final.
 * sealedSize and plainSizeOf convert between the two sizes, and the opener refuses at once any
 * size that no plaintext seals to.
 */
#include "crypto/file_seal.hpp"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "crypto/sodium_init.hpp"

namespace vault_crypto {

// These pin the header's constants to libsodium's values, so a build against a library with other
// sizes fails to compile instead of misframing files.
static_assert(kStreamHeaderBytes == crypto_secretstream_xchacha20poly1305_HEADERBYTES);
static_assert(kChunkOverheadBytes == crypto_secretstream_xchacha20poly1305_ABYTES);

namespace {

using StreamState = crypto_secretstream_xchacha20poly1305_state;

// File data is sealed under a subkey of the vault key, never the vault key
// itself, so no other use of the vault key can collide with it.
constexpr char kFileDataContext[crypto_kdf_CONTEXTBYTES + 1] = "KHVfiles";
// Any change to the context or this id gives a different subkey, and every file sealed before
// would then fail authentication.
constexpr std::uint64_t kFileDataSubkeyId = 1;

void deriveFileDataKey(const VaultKey& key, unsigned char* subkey) {
  if (crypto_kdf_derive_from_key(subkey, crypto_secretstream_xchacha20poly1305_KEYBYTES, kFileDataSubkeyId,
                                 kFileDataContext, key.bytes().data()) != 0)
    throw std::runtime_error("cannot derive the file data key");
}

SecureBuffer fileDataKey(const VaultKey& key) {
  SecureBuffer subkey(crypto_secretstream_xchacha20poly1305_KEYBYTES);
  deriveFileDataKey(key, subkey.data());
  return subkey;
}

// An opener's secrets sit in one guarded allocation (each costs several
// system calls, and a restore opens thousands of files): the stream state,
// then the subkey until the stream header arrives.
constexpr std::size_t kOpenerKeyOffset = sizeof(StreamState);

// The buffer's first sizeof(StreamState) bytes are used as the libsodium state, so every buffer
// passed here must be at least that large.
StreamState* stateIn(SecureBuffer& buffer) { return reinterpret_cast<StreamState*>(buffer.data()); }

// An empty binding passes a null pointer with length zero, so the chunks are authenticated with no
// additional data.
const unsigned char* boundBytes(const std::string& boundTo) {
  return boundTo.empty() ? nullptr : reinterpret_cast<const unsigned char*>(boundTo.data());
}

}  // namespace

std::uint64_t sealedSize(std::uint64_t plainSize) {
  // The chunk count rounds up, and an empty file still takes one chunk. For 100000 bytes: 100000 /
  // 65536 = 1 remainder 34464, so 2 chunks and overhead 24 + 2 * 17 = 58, giving 100058. For 0
  // bytes the result is 24 + 17 = 41.
  const std::uint64_t chunks = plainSize == 0 ? 1 : plainSize / kChunkPlainBytes + (plainSize % kChunkPlainBytes != 0);
  const std::uint64_t overhead = kStreamHeaderBytes + chunks * kChunkOverheadBytes;
  // The check compares before adding, so the sum itself never wraps.
  if (plainSize > std::numeric_limits<std::uint64_t>::max() - overhead)
    throw std::overflow_error("sealed size does not fit in 64 bits");
  return plainSize + overhead;
}

std::optional<std::uint64_t> plainSizeOf(std::uint64_t sealed) {
  // 41 bytes, an empty file, is the smallest sealed size there is.
  if (sealed < kStreamHeaderBytes + kChunkOverheadBytes) return std::nullopt;
  const std::uint64_t body = sealed - kStreamHeaderBytes;
  const std::uint64_t fullChunks = body / kChunkSealedBytes;
  const std::uint64_t rest = body % kChunkSealedBytes;
  // A body that is an exact multiple of 65553 bytes is all full chunks, the last one FINAL. For
  // example, 24 + 65553 = 65577 opens to 65536 bytes.
  if (rest == 0) return fullChunks * kChunkPlainBytes;
  // A short last chunk holds at least its overhead; an empty one only
  // stands alone (after full chunks the last full one is FINAL).
  if (rest < kChunkOverheadBytes || (rest == kChunkOverheadBytes && fullChunks > 0)) return std::nullopt;
  // For example, sealed 100058 gives a body of 100034, one full chunk and a rest of 34481, so
  // 65536 + 34464 = 100000.
  return fullChunks * kChunkPlainBytes + (rest - kChunkOverheadBytes);
}

Sealer::Sealer(const VaultKey& key, std::string_view boundTo)
    : state_(sizeof(StreamState)), boundTo_(boundTo), pending_(kChunkPlainBytes) {
  // The subkey exists only in this local buffer. The stream state keeps the key from here on, and
  // the buffer wipes itself at the end of the constructor.
  const SecureBuffer subkey = fileDataKey(key);
  if (crypto_secretstream_xchacha20poly1305_init_push(stateIn(state_), header_.data(), subkey.data()) != 0)
    throw std::runtime_error("cannot start sealing");
}

Sealer::~Sealer() = default;  // both buffers wipe themselves

void Sealer::emitHeaderOnce(std::vector<char>& out) {
  if (headerEmitted_) return;
  // The header goes out on the first push or on finish, so a file that is only finished still
  // begins with it.
  out.insert(out.end(), header_.begin(), header_.end());
  headerEmitted_ = true;
}

void Sealer::sealChunk(const unsigned char* plain, std::size_t size, bool final, std::vector<char>& out) {
  const std::size_t start = out.size();
  // out grows by the chunk plus its overhead before sealing. On failure it is cut back, so out
  // only ever holds whole sealed chunks.
  out.resize(start + size + kChunkOverheadBytes);
  unsigned long long sealedLength = 0;
  const unsigned char tag =
      final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : crypto_secretstream_xchacha20poly1305_TAG_MESSAGE;
  if (crypto_secretstream_xchacha20poly1305_push(stateIn(state_), reinterpret_cast<unsigned char*>(out.data() + start),
                                                 &sealedLength, plain, size, boundBytes(boundTo_),
                                                 boundTo_.size(), tag) != 0) {
    out.resize(start);
    throw std::runtime_error("sealing failed");
  }
}

void Sealer::push(std::span<const char> plain, std::vector<char>& out) {
  if (finished_) throw std::logic_error("data pushed into a finished sealer");
  emitHeaderOnce(out);
  const auto* input = reinterpret_cast<const unsigned char*>(plain.data());
  std::size_t position = 0;
  while (position < plain.size()) {
    const std::size_t remaining = plain.size() - position;
    // A full chunk is sealed only once more data shows it is not the last.
    if (pendingSize_ == kChunkPlainBytes) {
      sealChunk(pending_.data(), pendingSize_, false, out);
      pendingSize_ = 0;
    }
    // With nothing buffered and more than one chunk left, the next 64 KiB cannot be the last, so
    // it is sealed from the caller's bytes. Exactly 64 KiB left is buffered instead, since it may
    // turn out to be the FINAL chunk.
    if (pendingSize_ == 0 && remaining > kChunkPlainBytes) {
      sealChunk(input + position, kChunkPlainBytes, false, out);  // straight from the caller's bytes
      position += kChunkPlainBytes;
      continue;
    }
    // A buffer that fills up waits until either more data or finish decides its tag.
    const std::size_t take = std::min(kChunkPlainBytes - pendingSize_, remaining);
    std::memcpy(pending_.data() + pendingSize_, input + position, take);
    pendingSize_ += take;
    position += take;
  }
  // Counts every byte pushed, whether already sealed or still buffered.
  plainBytes_ += plain.size();
}

void Sealer::finish(std::vector<char>& out) {
  if (finished_) throw std::logic_error("sealer finished twice");
  emitHeaderOnce(out);
  // The buffered remainder, possibly empty, becomes the FINAL chunk. For a single 131072-byte
  // push, the first chunk is sealed at once and the second stays buffered, so it is this call that
  // seals it as FINAL.
  sealChunk(pending_.data(), pendingSize_, true, out);
  pendingSize_ = 0;
  finished_ = true;
}

Opener::Opener(const VaultKey& key, std::uint64_t sealedSize, std::string_view boundTo)
    : state_(kOpenerKeyOffset + crypto_secretstream_xchacha20poly1305_KEYBYTES),
      boundTo_(boundTo),
      sealedSize_(sealedSize) {
  // The subkey is written just after the state, in the same allocation, and stays there until the
  // header arrives.
  deriveFileDataKey(key, state_.data() + kOpenerKeyOffset);
  // A size no plaintext seals to fails here already. push then returns BadSize without looking at
  // any bytes.
  if (!plainSizeOf(sealedSize_)) status_ = OpenStatus::BadSize;
  pending_.reserve(kChunkSealedBytes);
}

Opener::~Opener() = default;

void Opener::fail(OpenStatus status) {
  status_ = status;
  pending_.clear();
}

bool Opener::startStream(const unsigned char* header) {
  unsigned char* subkey = state_.data() + kOpenerKeyOffset;
  const int result = crypto_secretstream_xchacha20poly1305_init_pull(stateIn(state_), header, subkey);
  sodium_memzero(subkey, crypto_secretstream_xchacha20poly1305_KEYBYTES);  // from now on held by the state alone
  if (result != 0) fail(OpenStatus::Damaged);
  return result == 0;
}

void Opener::openChunk(const unsigned char* sealed, std::size_t size, std::vector<char>& plain) {
  // A chunk is the last one exactly when it ends at the recorded sealed size, and its tag must
  // agree with that position.
  const bool last = done_ + size == sealedSize_;
  const std::size_t start = plain.size();
  // size is at least 17 here, because plainSizeOf refused every size whose last chunk would be
  // shorter.
  plain.resize(start + size - kChunkOverheadBytes);
  unsigned long long plainLength = 0;
  unsigned char tag = 0;
  const int result = crypto_secretstream_xchacha20poly1305_pull(
      stateIn(state_), reinterpret_cast<unsigned char*>(plain.data() + start), &plainLength, &tag, sealed, size,
      boundBytes(boundTo_), boundTo_.size());
  OpenStatus status = OpenStatus::Ok;
  if (result != 0) {
    status = OpenStatus::Damaged;
  } else if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) {
    // A FINAL tag before the recorded end means the size claims bytes that follow the stream.
    if (!last) status = OpenStatus::TrailingBytes;
  } else if (tag == crypto_secretstream_xchacha20poly1305_TAG_MESSAGE) {
    if (last) status = OpenStatus::Truncated;  // authentic, but more chunks followed it once
  } else {
    status = OpenStatus::Damaged;  // only MESSAGE and FINAL are ever written
  }
  if (status != OpenStatus::Ok) {
    // The plaintext of a refused chunk is removed, so plain only ever gains authenticated chunks.
    plain.resize(start);
    fail(status);
    return;
  }
  done_ += size;
  plainBytes_ += plainLength;
  finalSeen_ = last;
}

OpenStatus Opener::push(std::span<const char> sealed, std::vector<char>& plain) {
  const auto* input = reinterpret_cast<const unsigned char*>(sealed.data());
  std::size_t position = 0;
  while (status_ == OpenStatus::Ok && position < sealed.size()) {
    // Once the handled and buffered bytes reach the recorded size, any further byte is refused.
    if (done_ + pending_.size() == sealedSize_) {
      fail(OpenStatus::TrailingBytes);  // more than the size given
      break;
    }
    const std::size_t remaining = sealed.size() - position;
    // done_ stays 0 until the header has started the stream, so the first unit is always the
    // header.
    const bool header = done_ == 0;
    // The unit is the header, a full chunk, or the shorter last chunk. For example, sealed size
    // 100058 gives 24, then 65553, then 34481.
    const std::size_t unit =
        header ? kStreamHeaderBytes
               : static_cast<std::size_t>(std::min<std::uint64_t>(kChunkSealedBytes, sealedSize_ - done_));
    auto handle = [&](const unsigned char* bytes) {
      if (!header) {
        openChunk(bytes, unit, plain);
      } else if (startStream(bytes)) {
        done_ += unit;
      }
    };
    if (pending_.empty() && remaining >= unit) {  // straight from the caller's bytes
      handle(input + position);
      position += unit;
      continue;
    }
    // A partial unit builds up in pending_ across calls. A push that ends in the middle of a unit
    // returns Ok and yields nothing for it yet.
    const std::size_t take = std::min(unit - pending_.size(), remaining);
    pending_.insert(pending_.end(), input + position, input + position + take);
    position += take;
    if (pending_.size() < unit) break;
    handle(pending_.data());
    pending_.clear();
  }
  return status_;
}

OpenStatus Opener::finish() {
  // Ok after finish requires the FINAL chunk to have been opened. A stream that stopped early
  // becomes Truncated here.
  if (status_ == OpenStatus::Ok && !finalSeen_) fail(OpenStatus::Truncated);
  return status_;
}

const char* describe(OpenStatus status) {
  switch (status) {
    case OpenStatus::Ok: return "sealed data authenticated";
    case OpenStatus::Damaged: return "sealed data failed authentication";
    case OpenStatus::Truncated: return "sealed data ends before its last chunk";
    case OpenStatus::TrailingBytes: return "bytes follow the end of the sealed data";
    case OpenStatus::BadSize: return "no sealed data has the recorded size";
  }
  // Reached only for a value outside the enumerators.
  return "sealed data in an unknown state";
}

}  // namespace vault_crypto
