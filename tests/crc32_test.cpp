// CRC-32 against its check values and zlib's crc32 on many lengths and
// alignments, each way computeCrc32 can run; and the import timestamp format.

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <ctime>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "vault/crc32.hpp"
#include "vault/crc32_kernels.hpp"
#include "vault/timestamp.hpp"

namespace {

std::uint32_t zlibCrc32(const unsigned char* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32(0L, data, static_cast<uInt>(size)));
}

std::vector<unsigned char> randomBytes(std::size_t size, unsigned seed) {
  std::vector<unsigned char> bytes(size);
  std::mt19937 generator(seed);
  for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

class Crc32 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { initCrcTable(); }
};

TEST_F(Crc32, TableIsTheByteTable) {
  EXPECT_EQ(crcTable[0], 0U);
  EXPECT_EQ(crcTable[1], 0x77073096U);
  EXPECT_EQ(crcTable[128], 0xEDB88320U);
  EXPECT_EQ(crcTable[255], 0x2D02EF8DU);
  const z_crc_t* reference = get_crc_table();
  for (std::size_t i = 0; i < 256; ++i) EXPECT_EQ(crcTable[i], reference[i]) << "entry " << i;
}

TEST_F(Crc32, CheckValues) {
  EXPECT_EQ(computeCrc32("123456789"), 0xCBF43926U);
  EXPECT_EQ(computeCrc32("abc"), 0x352441C2U);
  EXPECT_EQ(computeCrc32(""), 0U);
  EXPECT_EQ(computeCrc32(nullptr, 0), 0U);
  // Filling the tables again changes nothing.
  initCrcTable();
  EXPECT_EQ(computeCrc32("123456789"), 0xCBF43926U);
}

// CTest runs every case in a process of its own: here nothing has filled the
// tables before the first checksum.
TEST(Crc32WithoutSetUp, FirstChecksumFillsTheTablesItself) {
  EXPECT_EQ(computeCrc32("123456789"), 0xCBF43926U);
  const std::string block(4096, 'k');  // long enough for the wide paths
  EXPECT_EQ(computeCrc32(block), ::crc32(0, reinterpret_cast<const Bytef*>(block.data()), 4096));
}

// Each way of computing, so a machine that takes one path still proves the other.
struct Path {
  const char* name;
  std::uint32_t (*crc)(const void*, std::size_t, std::uint32_t previous) noexcept;
};

std::uint32_t dispatched(const void* data, std::size_t size, std::uint32_t previous) noexcept {
  return updateCrc32(previous, data, size);
}

void PrintTo(const Path& path, std::ostream* os) { *os << path.name; }

class Crc32Path : public ::testing::TestWithParam<Path> {
 protected:
  static void SetUpTestSuite() { initCrcTable(); }
  void SetUp() override {
    if (GetParam().crc == crc32_kernels::carryLessCrc32 && !crc32_kernels::carryLessAvailable()) {
      GTEST_SKIP() << "this CPU has no carry-less multiply";
    }
  }
  std::uint32_t crc(const unsigned char* data, std::size_t size, std::uint32_t previous = 0) const {
    return GetParam().crc(data, size, previous);
  }
};

TEST_P(Crc32Path, CheckValues) {
  const std::string digits = "123456789";
  EXPECT_EQ(crc(reinterpret_cast<const unsigned char*>(digits.data()), digits.size()), 0xCBF43926U);
  EXPECT_EQ(crc(nullptr, 0), 0U);
  // 64 bytes and more take the wide paths.
  const std::string zeros(100, '\0');
  EXPECT_EQ(crc(reinterpret_cast<const unsigned char*>(zeros.data()), zeros.size()),
            zlibCrc32(reinterpret_cast<const unsigned char*>(zeros.data()), zeros.size()));
}

TEST_P(Crc32Path, MatchesZlibAtEveryShortLengthAndOffset) {
  const auto bytes = randomBytes(16 + 300, 1);
  for (std::size_t offset = 0; offset < 16; ++offset) {
    for (std::size_t length = 0; length <= 300; ++length) {
      const unsigned char* start = bytes.data() + offset;
      ASSERT_EQ(crc(start, length), zlibCrc32(start, length))
          << "length " << length << " offset " << offset;
    }
  }
}

TEST_P(Crc32Path, MatchesZlibOnLargeUnalignedBuffers) {
  const auto bytes = randomBytes((1U << 20) + 64, 2);
  for (const std::size_t offset : {0U, 1U, 3U, 7U, 13U}) {
    for (const std::size_t length : {std::size_t{1} << 20, (std::size_t{1} << 20) - 1,
                                     std::size_t{65536 + 63}, std::size_t{4096 + 17}}) {
      const unsigned char* start = bytes.data() + offset;
      EXPECT_EQ(crc(start, length), zlibCrc32(start, length))
          << "length " << length << " offset " << offset;
    }
  }
}

TEST_P(Crc32Path, ContinuesAcrossChunksOfAnyLength) {
  // A stream is checked chunk by chunk; the cut may fall anywhere, inside
  // or between the wide paths' blocks.
  const auto bytes = randomBytes(70000, 3);
  const std::uint32_t whole = zlibCrc32(bytes.data(), bytes.size());
  for (const std::size_t cut : {0U, 1U, 15U, 64U, 4097U, 65536U, 69999U, 70000U}) {
    const std::uint32_t head = crc(bytes.data(), cut);
    EXPECT_EQ(crc(bytes.data() + cut, bytes.size() - cut, head), whole) << "cut at " << cut;
  }
}

TEST_P(Crc32Path, SingleBitChangesAreSeen) {
  // All-ones and all-zeros blocks and single flipped bits stress the folding
  // constants differently from random data.
  std::vector<unsigned char> bytes(1000, 0xFF);
  EXPECT_EQ(crc(bytes.data(), bytes.size()), zlibCrc32(bytes.data(), bytes.size()));
  for (const std::size_t position : {0U, 15U, 16U, 63U, 64U, 500U, 999U}) {
    std::vector<unsigned char> flipped(1000, 0);
    flipped[position] = 0x80;
    EXPECT_EQ(crc(flipped.data(), flipped.size()), zlibCrc32(flipped.data(), flipped.size()))
        << "bit at byte " << position;
  }
}

INSTANTIATE_TEST_SUITE_P(Paths, Crc32Path,
                         ::testing::Values(Path{"Portable", crc32_kernels::portableCrc32},
                                           Path{"CarryLess", crc32_kernels::carryLessCrc32},
                                           Path{"Dispatched", dispatched}),
                         [](const ::testing::TestParamInfo<Path>& info) {
                           return std::string(info.param.name);
                         });

// ---- timestamps ----

TEST(Timestamp, NineteenCharactersYearFirstZeroPadded) {
  const std::string stamp = currentTimestamp();
  ASSERT_EQ(stamp.size(), 19U);
  EXPECT_TRUE(std::regex_match(stamp, std::regex(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})")))
      << stamp;
}

TEST(Timestamp, IsLocalTimeOfTheTimeZone) {
  // Five and a half hours east of UTC, no daylight saving: the stamp must be
  // UTC shifted by that much, proving the zone is applied.
  class ZoneOverride {
   public:
    explicit ZoneOverride(const char* zone) {
      if (const char* old = std::getenv("TZ")) saved_ = old, hadZone_ = true;
      setenv("TZ", zone, 1);
      tzset();
    }
    ~ZoneOverride() {
      if (hadZone_) {
        setenv("TZ", saved_.c_str(), 1);
      } else {
        unsetenv("TZ");
      }
      tzset();
    }

   private:
    std::string saved_;
    bool hadZone_ = false;
  } zone("KHT-05:30");
  const std::time_t before = std::time(nullptr);
  const std::string stamp = currentTimestamp();
  const std::time_t after = std::time(nullptr);

  const auto shiftedUtc = [](std::time_t when) {
    const std::time_t shifted = when + (5 * 60 + 30) * 60;
    std::tm utc{};
    gmtime_r(&shifted, &utc);
    char text[32];
    return std::string(text, std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &utc));
  };
  EXPECT_TRUE(stamp == shiftedUtc(before) || stamp == shiftedUtc(after))
      << stamp << " vs " << shiftedUtc(before);
}

}  // namespace
