// The vault reader and the index on hand-written vault bytes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <tuple>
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

// The values the reader should report for one entry: crc32 is the number parsed from the entry's
// crc32 line, and summary is compared with smart_summary.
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

// Pulls groups until nextImportWithEntries returns false, reusing one VaultGroup and copying it on
// each push. Without a reporter, damage goes unheard.
std::vector<VaultGroup> readAll(const std::string& bytes, VaultReporter* reporter = nullptr) {
  MemoryVault vault(bytes);
  VaultReader reader(vault, reporter);
  std::vector<VaultGroup> groups;
  VaultGroup group;
  while (reader.nextImportWithEntries(group)) groups.push_back(group);
  return groups;
}

// Besides the field checks, each entry's data_offset must land just past a "#DATA_BEGIN\n" line
// (12 bytes) in the given bytes, and each group's total_bytes must equal the sum of its entries'
// sizes.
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

// Pairs hand-written vault bytes with the groups the index should yield. Bad numbers: size "abc"
// reads as 0, crc "1f" and "1F" both read as 31, and "123456789" is wider than 32 bits, so it
// reads as 0. With CRLF, no line matches a marker, so no group comes out. A torn entry (size 5000,
// data cut short) still lets the next block's head be found.
std::vector<IndexCase> handWrittenVaults() {
  // This data holds lines that look like markers, including an entry named ghost; the entry's size
  // covers all of it, so the reader must jump over it and ghost must never appear.
  const std::string markerData = "line\n#ENTRY_END\n#ENTRY_BEGIN\nfile=ghost\n#DATA_BEGIN\nx\n#DATA_END\n";
  // A size too small or a size of the largest uint64 ends the import's entries. Entries after it,
  // such as b, join no group, but the huge size itself is kept as the entry's size.
  return {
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
      // Past data of a wrong size nothing but a block's first line is
      // trusted: entries there join no import.
      {"a size too small ends the import's entries",
       blockHead("t1", "o1") + "file=short\nsize=1\ncrc32=0\n#DATA_BEGIN\nabc\n#DATA_END\n" + entry("b", "abc") +
           kBlockEnd + blockHead("t2", "o2") + entry("c", "abc") + kBlockEnd,
       {{"t1", "o1", {{"short", 1, 0, ""}}}, {"t2", "o2", {{"c", 3, 0x352441C2, ""}}}}},
      {"a huge size is a torn entry, not a jump",
       blockHead("t1", "o1") + "file=huge\nsize=18446744073709551615\ncrc32=0\n#DATA_BEGIN\nabc\n#DATA_END\n" +
           entry("b", "abc") + kBlockEnd,
       {{"t1", "o1", {{"huge", 18446744073709551615ULL, 0, ""}}}}},
      {"a second datetime or origin line replaces the first",
       "#ENTRY_BEGIN\ndatetime=a\ndatetime=b\norigin=c\norigin=d\n" + entry("f", "abc") + kBlockEnd,
       {{"b", "d", {{"f", 3, 0x352441C2, ""}}}}},
  };
}

// The CRC table is set up before handWrittenVaults runs, since the marker case computes its
// expected CRC with computeCrc32 while the cases are built.
TEST(VaultIndex, ReadsHandWrittenVaults) {
  initCrcTable();
  for (const auto& c : handWrittenVaults()) {
    SCOPED_TRACE(c.name);
    expectGroups(readAll(c.vault), c.groups, c.vault);
  }
}

// A missing vault empties the index and sets the error text; an empty vault.khv also yields
// nothing but leaves an earlier error untouched. Calling without an error pointer is also
// accepted.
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

// The entry's data, "datetime=inside\nfile=a\n", is 23 bytes and looks like header lines. The
// observer must see the header lines but none of the framed data lines, and no "#DATA_END" appears
// among what it sees.
TEST(VaultIndex, LineObserverSeesHeadersButNeverWellFramedData) {
  const std::string bytes = blockHead() + entry("a", "datetime=inside\nfile=a\n") + kBlockEnd;
  MemoryVault vault(bytes);
  VaultReader reader(vault);
  std::vector<std::string> lines;
  reader.setLineObserver([&](std::string_view line) { lines.emplace_back(line); });
  VaultGroup group;
  while (reader.nextImportWithEntries(group)) {
  }
  EXPECT_THAT(lines, testing::ElementsAre("#ENTRY_BEGIN", "datetime=2026-01-03 11:40:06", "origin=keys", "file=a",
                                          "size=23", testing::StartsWith("crc32="), "#DATA_BEGIN", "#ENTRY_END", ""));
}

// What the reporter hears: every range the reader had to skip, once, in
// vault order, and nothing for a sound vault.
TEST(VaultReader, ReportsEveryDamagedRangeOnce) {
  using Kind = VaultDamage::Kind;
  // One expected VaultDamage report. Import is the number of the import the range fell in, and 0
  // for bytes between imports.
  struct Report {
    Kind kind;
    std::uint64_t offset;
    std::uint64_t length;
    int import;
    std::string file;
  };
  struct Case {
    std::string name;
    std::string vault;
    std::vector<Report> reports;
  };
  const std::string head1 = blockHead("t1", "o1");  // 44 bytes
  // The header of an entry claiming 5000 bytes; each case puts fewer bytes after it.
  const std::string torn = "file=torn\nsize=5000\ncrc32=0\n#DATA_BEGIN\n";
  const std::string sound = blockHead() + entry("a", "abc") + kBlockEnd;
  // Traced offsets: for the torn entry, ShortData starts where data starts (head1 plus torn) and
  // covers "partial\n" (8 bytes), or "partial" (7) at the end of the vault. ImportNotClosed then
  // spans from 0 to there. For the small size, the 34 bytes of header lines put the offset at the
  // data, and the 14 bytes of "abc\n#DATA_END\n" plus entry b are unframed. "junk\nmore junk\n" is
  // 15 stray bytes in import 0, and "what is this\n" is 13 in import 1.
  const std::vector<Case> cases = {
      {"a sound vault", sound + sound, {}},
      {"an empty import is sound", blockHead() + kBlockEnd, {}},
      {"a torn entry, then the next import",
       head1 + torn + "partial\n" + blockHead("t2", "o2") + entry("b", "abc") + kBlockEnd,
       {{Kind::ShortData, head1.size() + torn.size(), 8, 1, "torn"},
        {Kind::ImportNotClosed, 0, head1.size() + torn.size() + 8, 1, ""}}},
      {"a torn entry at the end", head1 + torn + "partial",
       {{Kind::ShortData, head1.size() + torn.size(), 7, 1, "torn"},
        {Kind::ImportNotClosed, 0, head1.size() + torn.size() + 7, 1, ""}}},
      {"a size too small", head1 + "file=s\nsize=1\ncrc32=0\n#DATA_BEGIN\nabc\n#DATA_END\n" + entry("b", "abc") + kBlockEnd,
       {{Kind::UnframedData, head1.size() + 34, 14 + entry("b", "abc").size(), 1, "s"}}},
      {"bytes between imports", sound + "junk\nmore junk\n" + sound,
       {{Kind::StrayBytes, sound.size(), 15, 0, ""}}},
      {"a stray line inside a block", head1 + "what is this\n" + entry("a", "abc") + kBlockEnd,
       {{Kind::StrayBytes, head1.size(), 13, 1, ""}}},
      {"an import never closed", head1 + entry("a", "abc") + sound,
       {{Kind::ImportNotClosed, 0, head1.size() + entry("a", "abc").size(), 1, ""}}},
  };
  initCrcTable();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CollectingReporter reporter;
    readAll(c.vault, &reporter);
    // The report counts must match first, so the indexing below stays within both vectors.
    ASSERT_EQ(reporter.reports.size(), c.reports.size());
    for (std::size_t i = 0; i < c.reports.size(); ++i) {
      const VaultDamage& got = reporter.reports[i];
      EXPECT_EQ(got.kind, c.reports[i].kind) << i;
      EXPECT_EQ(got.offset, c.reports[i].offset) << i;
      EXPECT_EQ(got.length, c.reports[i].length) << i;
      EXPECT_EQ(got.import, c.reports[i].import) << i;
      EXPECT_EQ(got.file, c.reports[i].file) << i;
    }
  }
}

// nextImport yields every block, even an empty one, numbered from 1 in vault order. t2 is ended by
// the next begin rather than its own end line, so it is not closed.
TEST(VaultReader, NumbersEveryImportAndTellsClosedFromBrokenOff) {
  const std::string vault = blockHead("t1", "o1") + kBlockEnd + blockHead("t2", "o2") + entry("a", "abc") +
                            blockHead("t3", "o3") + entry("b", "abc") + kBlockEnd;
  MemoryVault source(vault);
  VaultReader reader(source);
  std::vector<std::tuple<int, std::string, bool>> blocks;
  VaultGroup block;
  while (reader.nextImport(block)) blocks.emplace_back(block.number, block.datetime, block.closed);
  EXPECT_THAT(blocks, testing::ElementsAre(std::make_tuple(1, "t1", true), std::make_tuple(2, "t2", false),
                                           std::make_tuple(3, "t3", true)));
  // The index leaves the empty import out but keeps the numbers.
  const auto groups = readAll(vault);
  ASSERT_EQ(groups.size(), 2U);
  EXPECT_EQ(groups[0].number, 2);
  EXPECT_EQ(groups[1].number, 3);
}

TEST(VaultReader, HoldsABoundedPieceOfALineWithoutLineFeeds) {
  // A run of data without line feeds (a torn entry re-read as lines) must
  // not be held whole.
  const std::string run(3 * vault_format::kMaxLineBytes + 5, 'x');
  const std::string vault = blockHead() + "file=t\nsize=99999999\ncrc32=0\n#DATA_BEGIN\n" + run + "\n" +
                            blockHead("t2") + entry("b", "abc") + kBlockEnd;
  MemoryVault source(vault);
  CollectingReporter reporter;
  VaultReader reader(source, &reporter);
  std::size_t longest = 0;
  reader.setLineObserver([&](std::string_view line) { longest = std::max(longest, line.size()); });
  VaultGroup group;
  std::vector<std::string> names;
  while (reader.nextImportWithEntries(group))
    for (const auto& e : group.entries) names.push_back(e.file);
  // Equality shows that the long run is cut into capped pieces rather than dropped.
  EXPECT_EQ(longest, vault_format::kMaxLineBytes);
  EXPECT_THAT(names, testing::ElementsAre("t", "b"));
  ASSERT_FALSE(reporter.reports.empty());
  EXPECT_EQ(reporter.reports[0].kind, VaultDamage::Kind::ShortData);
}

// Items come as the reader meets them: an entry is handed over before the
// next one's header is read, so an import of any size is never held whole.
TEST(VaultReader, StreamsEachEntryBeforeReadingOnToTheImportsEnd) {
  // A thousand empty entries in one import. The observer counts the "file=" lines read so far and
  // notes whether "#ENTRY_END" has been reached.
  constexpr std::size_t kEntries = 1000;
  std::string bytes = blockHead("t1", "o1");
  for (std::size_t i = 0; i < kEntries; ++i) bytes += entry("f" + std::to_string(i), "");
  bytes += kBlockEnd;
  MemoryVault source(bytes);
  VaultReader reader(source);
  std::size_t fileLinesRead = 0;
  bool endRead = false;
  reader.setLineObserver([&](std::string_view line) {
    fileLinesRead += line.substr(0, 5) == "file=" ? 1 : 0;
    endRead = endRead || line == "#ENTRY_END";
  });
  std::vector<VaultItem> heads, ends;
  std::size_t entries = 0;
  // next yields the import's head, then one Entry item per entry, then an end item. At each Entry,
  // exactly entries+1 file lines may have been read, which proves the reader has not read ahead to
  // the next header. Neither the head item nor the end item carries entries in import.entries.
  for (VaultItem item; reader.next(item);) {
    EXPECT_EQ(item.importNumber, 1);
    if (item.kind == VaultItem::Kind::Entry) {
      ASSERT_FALSE(endRead) << "entry " << entries;
      ASSERT_EQ(fileLinesRead, entries + 1) << "read ahead of entry " << entries;
      EXPECT_EQ(item.entry.file, "f" + std::to_string(entries));
      ++entries;
    } else {
      EXPECT_EQ(item.import.entries.size(), 0U);
      EXPECT_EQ(entries, item.kind == VaultItem::Kind::ImportHead ? 0U : kEntries);
      (item.kind == VaultItem::Kind::ImportHead ? heads : ends).push_back(item);
    }
  }
  EXPECT_EQ(entries, kEntries);
  ASSERT_EQ(heads.size(), 1U);
  EXPECT_EQ(heads[0].import.datetime, "t1");
  EXPECT_EQ(heads[0].import.origin, "o1");
  ASSERT_EQ(ends.size(), 1U);
  EXPECT_TRUE(ends[0].import.closed);
  EXPECT_EQ(ends[0].entryCount, kEntries);
}

// Sizes parse as stoull would: leading spaces and trailing junk are accepted, "-1" wraps to the
// largest uint64, and overflow or empty text gives 0. CRCs accept a 0x prefix; a value wider than
// 32 bits gives 0.
TEST(VaultNumbers, ParseLikeTheStandardConversions) {
  EXPECT_EQ(parseSizeOrZero(" 42xyz"), 42U);
  EXPECT_EQ(parseSizeOrZero("-1"), 18446744073709551615ULL);
  EXPECT_EQ(parseSizeOrZero("18446744073709551616"), 0U);
  EXPECT_EQ(parseSizeOrZero(""), 0U);
  EXPECT_EQ(parseCrcOrZero("0xABCD"), 0xABCDU);
  EXPECT_EQ(parseCrcOrZero("FFFFFFFF"), 0xFFFFFFFFU);
  EXPECT_EQ(parseCrcOrZero("100000000"), 0U);
  // The inner catch checks the message, then rethrows, so EXPECT_THROW still sees the exception
  // type; the strict parse reports errors with the standard stoull messages.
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
