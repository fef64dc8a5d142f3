/*
 * Tests the chunked sealed-file format from both ends: a Sealer takes plaintext in pushes and a
 * finish, and an Opener takes the sealed bytes in pushes, together with the size recorded for the
 * entry, and returns an OpenStatus. The helpers seal and open feed either side in pieces of any
 * size, so chunk boundaries fall anywhere relative to the pushes. The cases check that round trips
 * match byte for byte and that sealedSize and plainSizeOf are exact inverses. They also check that
 * flipped bits, cuts, reordering, foreign chunks or headers, extra bytes, another key and another
 * bound name each give a specific non-Ok status. A failure must stick, and no plaintext from the
 * failing chunk onward may be released.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/sodium_init.hpp"

namespace vault_crypto {
namespace {

// C, F and H are the plain bytes of a full chunk, its sealed bytes and the stream header's length;
// the size tests below show F is C plus 17 bytes of per-chunk overhead.
constexpr std::size_t C = kChunkPlainBytes;
constexpr std::size_t F = kChunkSealedBytes;
constexpr std::size_t H = kStreamHeaderBytes;

VaultKey randomKey() {
  ensureSodium();
  SecureBuffer bytes(kVaultKeyBytes);
  randombytes_buf(bytes.data(), bytes.size());
  return VaultKey(std::move(bytes));
}

std::vector<char> randomBytes(std::size_t size) {
  ensureSodium();
  std::vector<char> bytes(size);
  // randombytes_buf is called only for a non-empty vector, since data() of an empty vector may be
  // null.
  if (size > 0) randombytes_buf(bytes.data(), bytes.size());  // no null pointer for an empty vector
  return bytes;
}

// Pushes `bytes` in pieces of `piece` bytes (the whole at once when 0).
template <typename Push>
void inPieces(const std::vector<char>& bytes, std::size_t piece, Push push) {
  // A piece of 0 means the whole buffer in one push; the max with 1 keeps the step non-zero, so
  // `at += piece` cannot loop forever. Example: 10 bytes in pieces of 4 push 4, 4 and 2 bytes, and
  // an empty buffer is never pushed at all.
  if (piece == 0) piece = std::max<std::size_t>(bytes.size(), 1);
  for (std::size_t at = 0; at < bytes.size(); at += piece)
    push(std::span<const char>(bytes.data() + at, std::min(piece, bytes.size() - at)));
}

std::vector<char> seal(const VaultKey& key, const std::vector<char>& plain, std::size_t piece = 0) {
  Sealer sealer(key);
  std::vector<char> out;
  inPieces(plain, piece, [&](std::span<const char> part) { sealer.push(part, out); });
  sealer.finish(out);
  // The sealer's own count of plaintext taken must equal what was pushed, whatever the piece size.
  EXPECT_EQ(sealer.plainBytes(), plain.size());
  return out;
}

struct Opened {
  OpenStatus status;
  std::vector<char> plain;
};

// Opens `sealed` as a stored entry whose recorded size is `size` (by
// default its true length).
Opened open(const VaultKey& key, const std::vector<char>& sealed, std::size_t piece = 0,
            std::optional<std::uint64_t> size = std::nullopt) {
  // Without an explicit size, the recorded size is the sealed buffer's true length, which is the
  // usual case for a stored entry.
  Opener opener(key, size.value_or(sealed.size()));
  Opened result{OpenStatus::Ok, {}};
  inPieces(sealed, piece, [&](std::span<const char> part) {
    // After the first non-Ok status, no further bytes are pushed and finish is skipped, so the
    // result is the first failure the opener reported.
    if (result.status == OpenStatus::Ok) result.status = opener.push(part, result.plain);
  });
  if (result.status == OpenStatus::Ok) result.status = opener.finish();
  // The opener's plaintext count must match what it actually appended, also when it stopped early.
  EXPECT_EQ(opener.plainBytes(), result.plain.size());
  return result;
}

TEST(CryptoFileSeal, RoundTripsEverySizeAroundTheChunkInAnyPieces) {
  const VaultKey key = randomKey();
  // Sizes sit on both sides of one chunk, at exact multiples and past several chunks, including
  // the empty file.
  const std::size_t sizes[] = {0, 1, C - 1, C, C + 1, 2 * C, 3 * C + 5};
  // Byte by byte, odd pieces, exactly a sealed chunk, and all at once.
  const std::size_t pieces[] = {1, 4099, F, 0};
  // Each plaintext size is sealed in every piece size and each result is opened in every piece
  // size: 7 sizes times 4 times 4 combinations.
  for (std::size_t size : sizes) {
    const std::vector<char> plain = randomBytes(size);
    for (std::size_t sealPiece : pieces) {
      const std::vector<char> sealed = seal(key, plain, sealPiece);
      ASSERT_EQ(sealed.size(), sealedSize(size)) << size << " sealed in pieces of " << sealPiece;
      ASSERT_EQ(plainSizeOf(sealed.size()), size);
      for (std::size_t openPiece : pieces) {
        const Opened opened = open(key, sealed, openPiece);
        ASSERT_EQ(opened.status, OpenStatus::Ok) << size << " opened in pieces of " << openPiece;
        ASSERT_TRUE(opened.plain == plain) << size << " opened in pieces of " << openPiece;
      }
    }
  }
}

TEST(CryptoFileSeal, SealedSizeAndItsInverseAgreeAndRefuseImpossibleSizes) {
  // An empty file still has a final chunk: the header plus 17 bytes. A single full chunk is
  // exactly H + F, and one byte more adds a second chunk of 1 + 17 = 18 bytes.
  EXPECT_EQ(sealedSize(0), H + 17);
  EXPECT_EQ(sealedSize(C), H + F);
  EXPECT_EQ(sealedSize(C + 1), H + F + 18);
  for (std::uint64_t plain = 0; plain <= 3 * C + 40; ++plain) ASSERT_EQ(plainSizeOf(sealedSize(plain)), plain);
  // Only the sealed lengths plainSizeOf accepts are checked; they must map back to exactly the
  // same length.
  for (std::uint64_t sealed = 0; sealed <= 3 * F + 100; ++sealed) {
    const auto plain = plainSizeOf(sealed);
    if (plain) {
      ASSERT_EQ(sealedSize(*plain), sealed) << sealed;
    }
  }
  // A full chunk followed by an empty one is never written.
  EXPECT_FALSE(plainSizeOf(H + F + 17));
  // H + 16 is shorter than even an empty final chunk, so no plaintext size can produce it.
  EXPECT_FALSE(plainSizeOf(H + 16));
  EXPECT_THROW(sealedSize(std::numeric_limits<std::uint64_t>::max()), std::overflow_error);
  // largest is a whole number of full chunks, floor(max / F) * C; it must round-trip without
  // overflowing. The maximum value itself must throw instead of wrapping.
  const std::uint64_t largest = std::numeric_limits<std::uint64_t>::max() / F * C;
  EXPECT_EQ(plainSizeOf(sealedSize(largest)), largest);
}

TEST(CryptoFileSeal, SealedBytesShowNothingOfThePlaintextAndDifferEachTime) {
  const VaultKey key = randomKey();
  const std::vector<char> zeros(2 * C + 100, '\0');
  const std::vector<char> first = seal(key, zeros);
  const std::vector<char> second = seal(key, zeros);
  EXPECT_NE(first, second);  // each file its own stream header
  const std::vector<char> run(16, '\0');
  // A run of 16 zero bytes in the sealed output would mean some zero plaintext passed through
  // unencrypted.
  EXPECT_EQ(std::search(first.begin(), first.end(), run.begin(), run.end()), first.end());
}

TEST(CryptoFileSeal, EveryFlippedBitOfASmallFileIsDetected) {
  const VaultKey key = randomKey();
  const std::vector<char> sealed = seal(key, randomBytes(100));
  // Every bit of the header and of the single chunk is flipped in turn, and each must be reported
  // as Damaged with no plaintext released.
  for (std::size_t at = 0; at < sealed.size(); ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      std::vector<char> damaged = sealed;
      damaged[at] = static_cast<char>(damaged[at] ^ (1 << bit));
      const Opened opened = open(key, damaged);
      ASSERT_EQ(opened.status, OpenStatus::Damaged) << "byte " << at << " bit " << bit;
      ASSERT_TRUE(opened.plain.empty());
    }
  }
}

TEST(CryptoFileSeal, FlippedBitsAcrossChunksAreDetected) {
  const VaultKey key = randomKey();
  const std::vector<char> sealed = seal(key, randomBytes(2 * C + 100));
  // Stream header, each chunk's tag byte, body and authenticator, the last byte.
  const std::size_t places[] = {0, H - 1, H, H + 1, H + F / 2, H + F - 1, H + F, H + 2 * F + 50, sealed.size() - 1};
  for (std::size_t at : places) {
    std::vector<char> damaged = sealed;
    damaged[at] = static_cast<char>(damaged[at] ^ 0x10);
    // Pieces of 5000 bytes do not line up with chunks, so the damage may arrive in the middle of a
    // push.
    const Opened opened = open(key, damaged, 5000);
    EXPECT_EQ(opened.status, OpenStatus::Damaged) << "byte " << at;
    // Nothing from the damaged chunk on is given out.
    EXPECT_LE(opened.plain.size(), at < H ? 0 : (at - H) / F * C) << "byte " << at;
  }
}

// Cut short, with the recorded size left alone or changed to match.
TEST(CryptoFileSeal, TruncationIsDetectedAtChunkBoundariesAndInside) {
  const VaultKey key = randomKey();
  const std::vector<char> sealed = seal(key, randomBytes(2 * C + 100));
  const std::vector<char> exactChunks = seal(key, randomBytes(2 * C));
  struct Case {
    const std::vector<char>* stream;
    std::size_t keep;
    bool sizeMatchesCut;
    OpenStatus expected;
  };
  // With the recorded size unchanged, any cut is Truncated. With the size matched to the cut, a
  // cut at a chunk boundary leaves a last chunk not marked FINAL (Truncated), a cut inside a chunk
  // fails authentication (Damaged), and a length no sealed file can have is BadSize.
  const Case cases[] = {
      {&sealed, 0, false, OpenStatus::Truncated},
      {&sealed, 10, false, OpenStatus::Truncated},  // inside the stream header
      {&sealed, H, false, OpenStatus::Truncated},
      {&sealed, H + F, false, OpenStatus::Truncated},  // at a chunk boundary
      {&sealed, H + F + 1000, false, OpenStatus::Truncated},
      {&sealed, sealed.size() - 1, false, OpenStatus::Truncated},
      {&sealed, H + F, true, OpenStatus::Truncated},       // the chunk that must be last is not FINAL
      {&sealed, H + 2 * F, true, OpenStatus::Truncated},
      {&exactChunks, H + F, true, OpenStatus::Truncated},
      {&sealed, H + F + 1000, true, OpenStatus::Damaged},  // a chunk cut in its middle
      {&sealed, sealed.size() - 1, true, OpenStatus::Damaged},
      {&sealed, 10, true, OpenStatus::BadSize},  // no sealed file is that small
      {&sealed, H + 16, true, OpenStatus::BadSize},
      {&sealed, H + F + 17, true, OpenStatus::BadSize},  // an empty chunk after a full one
  };
  for (const Case& c : cases) {
    // The cut keeps the first keep bytes of the chosen stream, and the recorded size is either
    // that length or the uncut stream's length.
    const std::vector<char> cut(c.stream->begin(), c.stream->begin() + static_cast<std::ptrdiff_t>(c.keep));
    const std::uint64_t size = c.sizeMatchesCut ? c.keep : c.stream->size();
    for (std::size_t piece : {std::size_t{0}, std::size_t{777}})
      EXPECT_EQ(open(key, cut, piece, size).status, c.expected)
          << "kept " << c.keep << (c.sizeMatchesCut ? " recorded as such" : "") << " in pieces of " << piece;
  }
}

TEST(CryptoFileSeal, ReorderedDroppedOrForeignChunksAreDetected) {
  const VaultKey key = randomKey();
  // 3 * C + 5 seals to three full chunks and a 5-byte final chunk, so the chunk lambda can take
  // indices 0 to 2.
  const std::vector<char> sealed = seal(key, randomBytes(3 * C + 5));
  const std::vector<char> other = seal(key, randomBytes(3 * C + 5));
  auto chunk = [](const std::vector<char>& stream, std::size_t index) {
    const auto begin = stream.begin() + static_cast<std::ptrdiff_t>(H + index * F);
    return std::vector<char>(begin, begin + static_cast<std::ptrdiff_t>(F));
  };
  // Each altered stream keeps this stream's header and its final chunk (everything after H + 3 *
  // F); only the full chunks in between change.
  auto assemble = [&](const std::vector<std::vector<char>>& parts) {
    std::vector<char> stream(sealed.begin(), sealed.begin() + H);
    for (const auto& part : parts) stream.insert(stream.end(), part.begin(), part.end());
    stream.insert(stream.end(), sealed.begin() + static_cast<std::ptrdiff_t>(H + 3 * F), sealed.end());
    return stream;
  };
  const std::vector<char> swapped = assemble({chunk(sealed, 0), chunk(sealed, 2), chunk(sealed, 1)});
  const std::vector<char> dropped = assemble({chunk(sealed, 0), chunk(sealed, 2)});
  const std::vector<char> foreign = assemble({chunk(sealed, 0), chunk(other, 1), chunk(sealed, 2)});
  std::vector<char> otherHeaderStream = sealed;
  // Only the header is replaced with another stream's header; all chunks stay in place, so the
  // chunks must be tied to their own stream header.
  std::copy(other.begin(), other.begin() + H, otherHeaderStream.begin());
  const std::vector<char>& otherHeader = otherHeaderStream;
  // Each altered stream is opened with its own true length as the recorded size, so the size check
  // passes and the failure must come from authentication.
  for (const std::vector<char>* stream : {&swapped, &dropped, &foreign, &otherHeader})
    EXPECT_EQ(open(key, *stream).status, OpenStatus::Damaged);
}

// Lengthened, with the recorded size left alone or changed to match.
TEST(CryptoFileSeal, BytesAfterTheFinalChunkAreRefused) {
  const VaultKey key = randomKey();
  for (std::size_t size : {std::size_t{0}, C, C + 7}) {
    const std::vector<char> sealed = seal(key, randomBytes(size));
    std::vector<char> oneMore = sealed;
    oneMore.push_back('\n');
    std::vector<char> twice = sealed;
    twice.insert(twice.end(), sealed.begin(), sealed.end());
    // With the recorded size of the original, the opener sees a valid FINAL chunk and then bytes
    // beyond it.
    EXPECT_EQ(open(key, oneMore, 0, sealed.size()).status, OpenStatus::TrailingBytes) << size;
    EXPECT_EQ(open(key, twice, 1000, sealed.size()).status, OpenStatus::TrailingBytes) << size;
    // Recorded as longer, the FINAL chunk either is not where the last one
    // must be, or has grown and no longer authenticates.
    EXPECT_NE(open(key, oneMore).status, OpenStatus::Ok) << size;
    EXPECT_NE(open(key, twice).status, OpenStatus::Ok) << size;
  }
  const std::vector<char> fullChunk = seal(key, randomBytes(C));
  std::vector<char> twice = fullChunk;
  twice.insert(twice.end(), fullChunk.begin(), fullChunk.end());
  // A single full chunk doubled: with its true length recorded, the first copy's FINAL chunk still
  // ends the stream, so the rest is reported as trailing bytes.
  EXPECT_EQ(open(key, twice).status, OpenStatus::TrailingBytes);
}

TEST(CryptoFileSeal, AnotherKeyOpensNothingAndAFailureSticks) {
  const VaultKey key = randomKey();
  const std::vector<char> sealed = seal(key, randomBytes(2 * C));
  // A random key opens nothing, and the failure shows as Damaged.
  EXPECT_EQ(open(randomKey(), sealed).status, OpenStatus::Damaged);

  std::vector<char> damaged = sealed;
  // The damaged byte lies inside the first chunk, so the very first push fails.
  damaged[H + 5] ^= 1;
  Opener opener(key, sealed.size());
  std::vector<char> plain;
  EXPECT_EQ(opener.push(damaged, plain), OpenStatus::Damaged);
  // Pushing the untouched later chunks after a failure still reports Damaged, appends nothing and
  // does not reset the opener.
  EXPECT_EQ(opener.push(std::span(sealed).subspan(H + F), plain), OpenStatus::Damaged);
  EXPECT_EQ(opener.finish(), OpenStatus::Damaged);
  EXPECT_TRUE(plain.empty());
}

// Sealed bytes open only for the name they were bound to: moved to another
// entry (or read as bound to nothing, or the other way round) they are
// refused, in the first chunk and in every later one alike.
TEST(CryptoFileSeal, SealedBytesOpenOnlyUnderTheNameTheyAreBoundTo) {
  const VaultKey key = randomKey();
  const std::vector<char> plain = randomBytes(2 * C + 5);
  // The same plaintext is sealed under a name and opened under a name, with the recorded size
  // equal to the sealed length.
  auto sealUnder = [&](std::string_view name) {
    Sealer sealer(key, name);
    std::vector<char> out;
    sealer.push(plain, out);
    sealer.finish(out);
    return out;
  };
  auto openUnder = [&](const std::vector<char>& sealed, std::string_view name) {
    Opener opener(key, sealed.size(), name);
    Opened result{OpenStatus::Ok, {}};
    result.status = opener.push(sealed, result.plain);
    if (result.status == OpenStatus::Ok) result.status = opener.finish();
    return result;
  };
  const struct {
    std::string_view sealedFor, openedAs;
    OpenStatus expected;
  } cases[] = {
      {"id_ed25519", "id_ed25519", OpenStatus::Ok},
      {"id_ed25519", "id_ed25519.pub", OpenStatus::Damaged},
      {"id_ed25519", "", OpenStatus::Damaged},
      {"", "id_ed25519", OpenStatus::Damaged},
      {"", "", OpenStatus::Ok},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.sealedFor) + " opened as " + std::string(c.openedAs));
    const Opened opened = openUnder(sealUnder(c.sealedFor), c.openedAs);
    EXPECT_EQ(opened.status, c.expected);
    // Plaintext must come back exactly when the status is Ok, and must not match otherwise.
    EXPECT_EQ(opened.plain == plain, c.expected == OpenStatus::Ok);
  }
}

TEST(CryptoFileSeal, AFinishedSealerTakesNoMoreData) {
  Sealer sealer(randomKey());
  std::vector<char> out;
  sealer.finish(out);
  const char byte = 'x';
  // Both a push and a second finish after finish throw logic_error, and neither appends anything,
  // so the output stays the size of a sealed empty file.
  EXPECT_THROW(sealer.push(std::span(&byte, 1), out), std::logic_error);
  EXPECT_THROW(sealer.finish(out), std::logic_error);
  EXPECT_EQ(out.size(), sealedSize(0));
}

}  // namespace
}  // namespace vault_crypto
