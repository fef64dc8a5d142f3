// Copies that only their framing gives away: a CRC that differs from the
// record only in its high bits, and sizes one off whose CRC was taken over
// exactly the bytes the wrong size covers. verify reports each, extract and
// cat hand none of them back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using namespace fixtures;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::runKeyhold;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// One entry "k" with `data` stored, its size and CRC lines as given, then
// the writer's framing.
std::string entryWith(const std::string& data, std::uint64_t size, std::uint32_t crc) {
  return "file=k\nsize=" + std::to_string(size) + "\ncrc32=" + crcHex(crc) + "\n#DATA_BEGIN\n" + data +
         "\n#DATA_END\n";
}

std::uint32_t crcOf(const std::string& bytes) {
  initCrcTable();
  return computeCrc32(bytes);
}

struct Case {
  std::string name;
  std::string vault;
};

// A good import first (so the reader must find what follows), then the bad copy.
std::vector<Case> badCopies() {
  const std::string before = blockHead("t1", "o1") + entry("ok", "fine") + kBlockEnd + blockHead("t2", "o2");
  const std::string data = "abc";
  const std::string endsInLine = "ab\r";  // a size one short lands on a tolerated CR LF
  return {
      {"crc differs in bit 16", before + entryWith(data, 3, crcOf(data) ^ (1U << 16)) + kBlockEnd},
      {"crc differs in bit 31", before + entryWith(data, 3, crcOf(data) ^ (1U << 31)) + kBlockEnd},
      {"size one too small", before + entryWith(data, 2, crcOf("ab")) + kBlockEnd},
      {"size one too small before a tolerated line end", before + entryWith(endsInLine, 2, crcOf("ab")) + kBlockEnd},
      {"size one too large", before + entryWith(data, 4, crcOf("abc\n")) + kBlockEnd},
      {"size one too large, last entry, no block end", before + entryWith(data, 4, crcOf("abc\n"))},
  };
}

TEST(ExactFraming, VerifyReportsEveryCopyOnlyItsFramingOrHighBitsGiveAway) {
  for (const Case& c : badCopies()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile("vault.khv", c.vault);
    const auto run = runKeyhold({"verify"});
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_THAT(run.out, Not(HasSubstr(" 0 problemas")));
  }
}

TEST(ExactFraming, ExtractAndCatRefuseEveryCopyOnlyItsFramingOrHighBitsGiveAway) {
  for (const Case& c : badCopies()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile("vault.khv", c.vault);
    const auto cat = runKeyhold({"cat", "k"});
    EXPECT_EQ(cat.status, 1);
    EXPECT_EQ(cat.out, "");
    EXPECT_THAT(cat.err, StartsWith("Erro: Dados corrompidos no vault para k"));
    const auto extract = runKeyhold({"extract", "k"});
    EXPECT_EQ(extract.status, 1);
    EXPECT_EQ(extract.out, "");
    EXPECT_THAT(extract.err, StartsWith("Erro: Dados corrompidos no vault para k"));
    EXPECT_FALSE(fs::exists("restore/k"));
    // The good import before it is still handed back.
    EXPECT_EQ(runKeyhold({"cat", "ok"}).out, "fine");
  }
}

// The writer's own bytes pass, and the readers keep their tolerance of a
// CR, a CR LF or nothing before "#DATA_END" when finding later entries.
TEST(ExactFraming, TheWritersFramingPassesAndToleratedFramingStillLeadsOn) {
  ScratchDir dir;
  const std::string good = blockHead("t1", "o1") + entry("k", "abc") + entry("empty", "") + kBlockEnd;
  writeFile("vault.khv", good);
  const auto clean = runKeyhold({"verify"});
  EXPECT_EQ(clean.status, 0) << clean.out;
  EXPECT_THAT(clean.out, HasSubstr(" 0 problemas"));
  EXPECT_EQ(runKeyhold({"cat", "k"}).out, "abc");
  EXPECT_EQ(runKeyhold({"cat", "empty"}).status, 0);

  for (const std::string framing : {"\r#DATA_END\n", "\r\n#DATA_END\n", "#DATA_END\n"}) {
    SCOPED_TRACE(testing::PrintToString(framing));
    writeFile("vault.khv", blockHead("t1", "o1") + "file=odd\nsize=3\ncrc32=" + crcHex(crcOf("abc")) +
                               "\n#DATA_BEGIN\nabc" + framing + entry("next", "later") + kBlockEnd);
    const auto run = runKeyhold({"verify"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.out, HasSubstr("odd: dados sem o \"#DATA_END\" exato"));
    EXPECT_THAT(run.out, HasSubstr(" 1 problemas"));
    EXPECT_EQ(runKeyhold({"cat", "next"}).out, "later");
  }
}

}  // namespace
