// The vault reader and the index on hand-written vault bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_reader.hpp"
#include "vault_fixtures.hpp"

using namespace fixtures;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

struct ExpectedEntry {
  std::string file;
  std::uint64_t size;
  std::uint32_t crc32;
  std::string summary;
};
struct ExpectedGroup {
  std::string datetime;
  std::string origin;
  std::vector<ExpectedEntry> entries;
};
struct IndexCase {
  std::string name;
  std::string vault;
  std::vector<ExpectedGroup> groups;
};

std::vector<VaultGroup> readAll(const std::string& bytes) {
  std::istringstream in(bytes);
  VaultReader reader(in);
  std::vector<VaultGroup> groups;
  VaultGroup group;
  while (reader.nextGroup(group)) groups.push_back(group);
  return groups;
}

void expectGroups(const std::vector<VaultGroup>& actual, const std::vector<ExpectedGroup>& expected,
                  const std::string& vault) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t g = 0; g < expected.size(); ++g) {
    EXPECT_EQ(actual[g].datetime, expected[g].datetime);
    EXPECT_EQ(actual[g].origin, expected[g].origin);
    ASSERT_EQ(actual[g].entries.size(), expected[g].entries.size()) << "group " << g;
    std::uint64_t total = 0;
    for (std::size_t e = 0; e < expected[g].entries.size(); ++e) {
      const VaultEntry& a = actual[g].entries[e];
      const ExpectedEntry& x = expected[g].entries[e];
      EXPECT_EQ(a.file, x.file);
      EXPECT_EQ(a.size, x.size) << x.file;
      EXPECT_EQ(a.crc32, x.crc32) << x.file;
      EXPECT_EQ(a.smart_summary, x.summary) << x.file;
      ASSERT_GE(a.data_offset, 0) << x.file;
      // The offset points just past the "#DATA_BEGIN" line of this entry.
      EXPECT_EQ(vault.substr(a.data_offset - 12, 12), "#DATA_BEGIN\n") << x.file;
      total += a.size;
    }
    EXPECT_EQ(actual[g].total_bytes, total);
  }
}

const std::string kAbcCrc = "352441C2";

TEST(VaultIndex, ReadsHandWrittenVaults) {
  const std::string markerData = "line\n#ENTRY_END\n#ENTRY_BEGIN\nfile=ghost\n#DATA_BEGIN\nx\n#DATA_END\n";
  const std::vector<IndexCase> cases = {
      {"empty vault", "", {}},
      {"one import of three files",
       blockHead() + entry("a", "abc", "T|S|-|-") + entry("b", "") + entry("c", "1234") + kBlockEnd,
       {{"2026-01-03 11:40:06", "keys", {{"a", 3, 0x352441C2, "T|S|-|-"}, {"b", 0, 0, ""}, {"c", 4, 0x9BE3E0A3, ""}}}}},
      {"two imports with equal heads stay two groups",
       blockHead() + entry("a", "abc") + kBlockEnd + blockHead() + entry("a", "abc") + kBlockEnd,
       {{"2026-01-03 11:40:06", "keys", {{"a", 3, 0x352441C2, ""}}},
        {"2026-01-03 11:40:06", "keys", {{"a", 3, 0x352441C2, ""}}}}},
      {"marker lines inside data are jumped over",
       blockHead() + entry("m", markerData) + entry("after", "abc") + kBlockEnd,
       {{"2026-01-03 11:40:06", "keys", {{"m", markerData.size(), computeCrc32(markerData), ""}, {"after", 3, 0x352441C2, ""}}}}},
      {"bad numbers read as zero, hex in either case",
       blockHead() + "file=a\nsize=abc\ncrc32=1f\n#DATA_BEGIN\n\n#DATA_END\n" +
           "file=b\nsize=0\ncrc32=1F\n#DATA_BEGIN\n\n#DATA_END\n" +
           "file=c\nsize=0\ncrc32=123456789\n#DATA_BEGIN\n\n#DATA_END\n" + kBlockEnd,
       {{"2026-01-03 11:40:06", "keys", {{"a", 0, 31, ""}, {"b", 0, 31, ""}, {"c", 0, 0, ""}}}}},
      {"a size before the first file line is ignored",
       blockHead() + "size=7\n" + entry("a", "abc") + kBlockEnd,
       {{"2026-01-03 11:40:06", "keys", {{"a", 3, 0x352441C2, ""}}}}},
      {"entries without data and blocks without entries are left out",
       blockHead() + "file=nodata\nfile=nodata2\n" + entry("a", "abc") + "file=last\n" + kBlockEnd + blockHead("x", "y") +
           kBlockEnd + blockHead("p", "q") + "file=z\n#ENTRY_END\n",
       {{"2026-01-03 11:40:06", "keys", {{"a", 3, 0x352441C2, ""}}}}},
      {"an unterminated last block is still a group",
       blockHead() + entry("a", "abc") + kBlockEnd + blockHead("later", "k2") + entry("b", "abc"),
       {{"2026-01-03 11:40:06", "keys", {{"a", 3, 0x352441C2, ""}}}, {"later", "k2", {{"b", 3, 0x352441C2, ""}}}}},
      {"a block without its end is closed by the next begin",
       blockHead("t1", "o1") + entry("a", "abc") + blockHead("t2", "o2") + entry("b", "abc") + kBlockEnd,
       {{"t1", "o1", {{"a", 3, 0x352441C2, ""}}}, {"t2", "o2", {{"b", 3, 0x352441C2, ""}}}}},
      {"lines outside blocks are ignored",
       "file=x\n#DATA_BEGIN\nabc\n" + blockHead() + entry("a", "abc") + kBlockEnd,
       {{"2026-01-03 11:40:06", "keys", {{"a", 3, 0x352441C2, ""}}}}},
      {"CRLF line ends make no markers",
       "#ENTRY_BEGIN\r\ndatetime=t\r\norigin=o\r\nfile=a\r\nsize=3\r\n#DATA_BEGIN\r\nabc\r\n#DATA_END\r\n#ENTRY_END\r\n",
       {}},
      {"a torn entry does not hide the import after it",
       blockHead("t1", "o1") + "file=torn\nsize=5000\ncrc32=0\n#DATA_BEGIN\npartial data\n" + blockHead("t2", "o2") +
           entry("b", "abc") + kBlockEnd,
       {{"t1", "o1", {{"torn", 5000, 0, ""}}}, {"t2", "o2", {{"b", 3, 0x352441C2, ""}}}}},
      {"a size too small resumes reading inside the data",
       blockHead("t1", "o1") + "file=short\nsize=1\ncrc32=0\n#DATA_BEGIN\nabc\n#DATA_END\n" + entry("b", "abc") +
           kBlockEnd,
       {{"t1", "o1", {{"short", 1, 0, ""}, {"b", 3, 0x352441C2, ""}}}}},
      {"a huge size is a torn entry, not a jump",
       blockHead("t1", "o1") + "file=huge\nsize=18446744073709551615\ncrc32=0\n#DATA_BEGIN\nabc\n#DATA_END\n" +
           entry("b", "abc") + kBlockEnd,
       {{"t1", "o1", {{"huge", 18446744073709551615ULL, 0, ""}, {"b", 3, 0x352441C2, ""}}}}},
      {"a second datetime or origin line replaces the first",
       "#ENTRY_BEGIN\ndatetime=a\ndatetime=b\norigin=c\norigin=d\n" + entry("f", "abc") + kBlockEnd,
       {{"b", "d", {{"f", 3, 0x352441C2, ""}}}}},
  };
  initCrcTable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectGroups(readAll(c.vault), c.groups, c.vault);
  }
}

TEST(VaultIndex, MissingVaultSetsTheErrorAndAnEmptyOneLeavesItAlone) {
  ScratchDir dir;
  std::string error = "earlier";
  EXPECT_TRUE(loadVaultIndex(&error).empty());
  EXPECT_EQ(error, "Vault vazio ou inexistente.");

  writeFile("vault.khv", "");
  error = "earlier";
  EXPECT_TRUE(loadVaultIndex(&error).empty());
  EXPECT_EQ(error, "earlier");
  EXPECT_TRUE(loadVaultIndex().empty());
}

TEST(VaultIndex, LineObserverSeesHeadersButNeverWellFramedData) {
  const std::string vault = blockHead() + entry("a", "datetime=inside\nfile=a\n") + kBlockEnd;
  std::istringstream in(vault);
  VaultReader reader(in);
  std::vector<std::string> lines;
  reader.setLineObserver([&](std::string_view line) { lines.emplace_back(line); });
  VaultGroup group;
  while (reader.nextGroup(group)) {
  }
  EXPECT_THAT(lines, testing::ElementsAre("#ENTRY_BEGIN", "datetime=2026-01-03 11:40:06", "origin=keys", "file=a",
                                          "size=23", testing::StartsWith("crc32="), "#DATA_BEGIN", "#ENTRY_END", ""));
}

TEST(VaultNumbers, ParseLikeTheStandardConversions) {
  EXPECT_EQ(parseSizeOrZero(" 42xyz"), 42U);
  EXPECT_EQ(parseSizeOrZero("-1"), 18446744073709551615ULL);
  EXPECT_EQ(parseSizeOrZero("18446744073709551616"), 0U);
  EXPECT_EQ(parseSizeOrZero(""), 0U);
  EXPECT_EQ(parseCrcOrZero("0xABCD"), 0xABCDU);
  EXPECT_EQ(parseCrcOrZero("FFFFFFFF"), 0xFFFFFFFFU);
  EXPECT_EQ(parseCrcOrZero("100000000"), 0U);
  EXPECT_THROW(
      {
        try {
          parseSizeStrict("x1");
        } catch (const std::invalid_argument& e) {
          EXPECT_STREQ(e.what(), "invalid stoull argument");
          throw;
        }
      },
      std::invalid_argument);
  EXPECT_THROW(
      {
        try {
          parseSizeStrict("99999999999999999999");
        } catch (const std::out_of_range& e) {
          EXPECT_STREQ(e.what(), "stoull argument out of range");
          throw;
        }
      },
      std::out_of_range);
}

}  // namespace
