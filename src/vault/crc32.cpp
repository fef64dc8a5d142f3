#include "vault/crc32.hpp"

#include "vault/crc32_kernels.hpp"

#include <mutex>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KEYHOLD_CRC32_CARRYLESS 1
#include <immintrin.h>
#endif

std::array<std::uint32_t, 256> crcTable{};

namespace {

// Interleaved lanes: the input is read as 8-byte words dealt in turn to four
// lanes. Each lane carries its partial remainder forward to its own next
// word, one 32-byte round later, so the lookups of the four lanes never wait
// on each other the way a single byte-by-byte chain does.
constexpr std::size_t kWordBytes = 8;
constexpr std::size_t kLanes = 4;
constexpr std::size_t kRoundBytes = kWordBytes * kLanes;
using WordTables = std::array<std::array<std::uint32_t, 256>, kWordBytes>;

// wordTables[b][v]: the register contribution of byte v at position b of a
// word, carried to the end of that word (7 - b zero bytes after it).
WordTables wordTables{};
// laneTables[b][v]: the same, carried to the start of the lane's next word
// (kRoundBytes - 1 - b zero bytes after it).
WordTables laneTables{};

// Chosen once by initCrcTable, read by every computeCrc32.
bool useCarryLess = false;

// Little-endian 64-bit load from any address; compilers turn it into one
// unaligned load on little-endian targets and stay correct elsewhere.
inline std::uint64_t loadLe64(const unsigned char* p) noexcept {
  return std::uint64_t{p[0]} | std::uint64_t{p[1]} << 8 | std::uint64_t{p[2]} << 16 |
         std::uint64_t{p[3]} << 24 | std::uint64_t{p[4]} << 32 | std::uint64_t{p[5]} << 40 |
         std::uint64_t{p[6]} << 48 | std::uint64_t{p[7]} << 56;
}

// The remainder that the eight bytes of `word` leave, looked up in `t`;
// paired xors keep the dependency chain short.
inline std::uint32_t foldWord(std::uint64_t word, const WordTables& t) noexcept {
  return ((t[0][word & 0xFFU] ^ t[1][(word >> 8) & 0xFFU]) ^
          (t[2][(word >> 16) & 0xFFU] ^ t[3][(word >> 24) & 0xFFU])) ^
         ((t[4][(word >> 32) & 0xFFU] ^ t[5][(word >> 40) & 0xFFU]) ^
          (t[6][(word >> 48) & 0xFFU] ^ t[7][word >> 56]));
}

// Advances the CRC register (not complemented) over `size` bytes. Xoring a
// register into the next four data bytes is the same as starting from it,
// which is how the incoming register and each lane's remainder are merged.
std::uint32_t updateTables(std::uint32_t crc, const unsigned char* p, std::size_t size) noexcept {
  if (size >= 2 * kRoundBytes) {
    std::uint32_t lane0 = crc;
    std::uint32_t lane1 = 0;
    std::uint32_t lane2 = 0;
    std::uint32_t lane3 = 0;
    do {
      lane0 = foldWord(loadLe64(p) ^ lane0, laneTables);
      lane1 = foldWord(loadLe64(p + 8) ^ lane1, laneTables);
      lane2 = foldWord(loadLe64(p + 16) ^ lane2, laneTables);
      lane3 = foldWord(loadLe64(p + 24) ^ lane3, laneTables);
      p += kRoundBytes;
      size -= kRoundBytes;
    } while (size >= 2 * kRoundBytes);
    // The last round gathers the lanes back into one register.
    crc = foldWord(loadLe64(p) ^ lane0, wordTables);
    crc = foldWord(loadLe64(p + 8) ^ lane1 ^ crc, wordTables);
    crc = foldWord(loadLe64(p + 16) ^ lane2 ^ crc, wordTables);
    crc = foldWord(loadLe64(p + 24) ^ lane3 ^ crc, wordTables);
    p += kRoundBytes;
    size -= kRoundBytes;
  }
  for (; size >= kWordBytes; size -= kWordBytes, p += kWordBytes) {
    crc = foldWord(loadLe64(p) ^ crc, wordTables);
  }
  for (; size != 0; --size) crc = (crc >> 8) ^ crcTable[(crc ^ *p++) & 0xFFU];
  return crc;
}

#ifdef KEYHOLD_CRC32_CARRYLESS

// Folding with carry-less multiplication: four 128-bit lanes absorb 64 bytes
// per step, are folded into one lane, then reduced to 32 bits (Barrett).
// Constants are remainders modulo the polynomial P = 0x104C11DB7, bit-reflected
// (33 bits) to match the reflected data: x^n mod P for the distance n that
// each fold spans, and the Barrett pair P and floor(x^64 / P).
constexpr std::size_t kFoldBlock = 64;
alignas(16) constexpr std::uint64_t kFold4[2] = {0x154442BD4ULL, 0x1C6E41596ULL};  // n = 4*128 +- 32
alignas(16) constexpr std::uint64_t kFold1[2] = {0x1751997D0ULL, 0x0CCAA009EULL};  // n = 128 +- 32
alignas(16) constexpr std::uint64_t kFold64[2] = {0x163CD6124ULL, 0};              // n = 64
alignas(16) constexpr std::uint64_t kBarrett[2] = {0x1DB710641ULL, 0x1F7011641ULL};

// One fold: both halves of `lane` carried forward by the distance in `k`,
// merged with the 16 bytes that follow.
__attribute__((target("pclmul,sse2"))) inline __m128i foldLane(__m128i lane, __m128i next,
                                                               __m128i k) noexcept {
  const __m128i low = _mm_clmulepi64_si128(lane, k, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

// Advances the CRC register over `size` bytes; `size` is at least
// kFoldBlock and a multiple of 16.
__attribute__((target("pclmul,sse2"))) std::uint32_t foldCarryLess(std::uint32_t crc,
                                                                   const unsigned char* p,
                                                                   std::size_t size) noexcept {
  const auto load = [](const unsigned char* at) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  };
  __m128i lane1 = _mm_xor_si128(load(p), _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i lane2 = load(p + 16);
  __m128i lane3 = load(p + 32);
  __m128i lane4 = load(p + 48);
  p += kFoldBlock;
  size -= kFoldBlock;

  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold4));
  while (size >= kFoldBlock) {
    lane1 = foldLane(lane1, load(p), k);
    lane2 = foldLane(lane2, load(p + 16), k);
    lane3 = foldLane(lane3, load(p + 32), k);
    lane4 = foldLane(lane4, load(p + 48), k);
    p += kFoldBlock;
    size -= kFoldBlock;
  }

  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kFold1));
  __m128i acc = foldLane(lane1, lane2, k);
  acc = foldLane(acc, lane3, k);
  acc = foldLane(acc, lane4, k);
  for (; size >= 16; size -= 16, p += 16) acc = foldLane(acc, load(p), k);

  // 128 bits down to 64, then Barrett reduction to the 32-bit register.
  const __m128i low32Mask = _mm_setr_epi32(-1, 0, -1, 0);
  acc = _mm_xor_si128(_mm_srli_si128(acc, 8), _mm_clmulepi64_si128(acc, k, 0x10));
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kFold64));
  acc = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(acc, low32Mask), k, 0x00),
                      _mm_srli_si128(acc, 4));
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(kBarrett));
  __m128i quotient = _mm_clmulepi64_si128(_mm_and_si128(acc, low32Mask), k, 0x10);
  quotient = _mm_clmulepi64_si128(_mm_and_si128(quotient, low32Mask), k, 0x00);
  acc = _mm_xor_si128(acc, quotient);
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(acc, 4)));
}

#endif  // KEYHOLD_CRC32_CARRYLESS

}  // namespace

namespace crc32_kernels {

std::uint32_t portableCrc32(const void* data, std::size_t size, std::uint32_t previous) noexcept {
  return ~updateTables(~previous, static_cast<const unsigned char*>(data), size);
}

bool carryLessAvailable() noexcept {
#ifdef KEYHOLD_CRC32_CARRYLESS
  __builtin_cpu_init();
  return __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse2");
#else
  return false;
#endif
}

std::uint32_t carryLessCrc32(const void* data, std::size_t size, std::uint32_t previous) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t crc = ~previous;
#ifdef KEYHOLD_CRC32_CARRYLESS
  if (size >= kFoldBlock) {
    const std::size_t folded = size & ~std::size_t{15};
    crc = foldCarryLess(crc, p, folded);
    p += folded;
    size -= folded;
  }
#endif
  return ~updateTables(crc, p, size);
}

}  // namespace crc32_kernels

namespace {

std::once_flag tablesFilled;

void fillTables() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1U) ? (c >> 1) ^ 0xEDB88320U : c >> 1;
    crcTable[i] = c;
  }
  // Position b of a word is followed by 7 - b bytes of its word; a lane's
  // next word starts kRoundBytes - 1 - b bytes later.
  for (std::size_t b = 0; b < kWordBytes; ++b) {
    for (std::size_t v = 0; v < 256; ++v) {
      std::uint32_t carried = crcTable[v];
      for (std::size_t zero = 0; zero < kRoundBytes - 1 - b; ++zero) {
        if (zero == kWordBytes - 1 - b) wordTables[b][v] = carried;
        carried = (carried >> 8) ^ crcTable[carried & 0xFFU];
      }
      laneTables[b][v] = carried;
    }
  }
  useCarryLess = crc32_kernels::carryLessAvailable();
}

}  // namespace

void initCrcTable() { std::call_once(tablesFilled, fillTables); }

std::uint32_t updateCrc32(std::uint32_t previous, const void* data, std::size_t size) noexcept {
  // A caller that forgot initCrcTable must not get a wrong checksum.
  initCrcTable();
  return useCarryLess ? crc32_kernels::carryLessCrc32(data, size, previous)
                      : crc32_kernels::portableCrc32(data, size, previous);
}

std::uint32_t computeCrc32(const void* data, std::size_t size) noexcept { return updateCrc32(0, data, size); }
