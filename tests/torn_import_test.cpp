// A torn import with the next import glued to its last bytes, as older
// writers left a killed import: the reader finds the next import again at
// the marker that ends a damaged line (or a torn header line, once the
// next block's datetime line shows it), and never splits a well-formed
// header line or data it jumps over.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "vault/vault_reader.hpp"
#include "vault/vault_source.hpp"
#include "vault/vault_tail.hpp"
#include "vault_fixtures.hpp"

using fixtures::blockHead;
using fixtures::entry;
using fixtures::kBlockEnd;
using Kind = VaultDamage::Kind;

namespace {

struct Import {
  int number;
  std::string datetime;
  bool closed;
  std::vector<std::string> files;
  bool operator==(const Import&) const = default;
};

struct Report {
  Kind kind;
  std::uint64_t offset;
  std::uint64_t length;
  int import;
  std::string file;
  bool operator==(const Report&) const = default;
};

void PrintTo(const Import& i, std::ostream* out) {
  *out << "{" << i.number << " " << i.datetime << (i.closed ? " closed" : " open") << " "
       << testing::PrintToString(i.files) << "}";
}
void PrintTo(const Report& r, std::ostream* out) {
  *out << "{kind " << static_cast<int>(r.kind) << " at " << r.offset << " +" << r.length << " import " << r.import
       << " " << r.file << "}";
}

struct TornCase {
  std::string name;
  std::string vault;
  std::vector<Import> imports;
  std::vector<Report> reports;
};

void readVault(const std::string& bytes, std::vector<Import>& imports, std::vector<Report>& reports) {
  MemoryVault source(bytes);
  CollectingReporter reporter;
  VaultReader reader(source, &reporter);
  for (VaultGroup group; reader.nextImport(group);) {
    Import import{group.number, group.datetime, group.closed, {}};
    for (const VaultEntry& e : group.entries) import.files.push_back(e.file);
    imports.push_back(import);
  }
  for (const VaultDamage& d : reporter.reports) reports.push_back({d.kind, d.offset, d.length, d.import, d.file});
}

const std::string kHead1 = blockHead("t1", "one");
const std::string kTornShort = "file=torn.key\nsize=5000\ncrc32=0\n#DATA_BEGIN\n";          // 44 bytes
const std::string kTornUnframed = "file=torn.key\nsize=500\ncrc32=0\n#DATA_BEGIN\n";         // 43 bytes
const std::string kNext = blockHead("t2", "two") + entry("target.key", std::string(400, 'k')) + kBlockEnd;

TEST(TornImport, TheImportGluedToATornOneIsFoundAgain) {
  const std::string partial(700, 'x');
  const std::string pem = "-----BEGIN KEY-----\r\nAAAA\r\nBB";
  const std::string longRun(vault_format::kMaxLineBytes + 100, 'x');
  const std::uint64_t shortData = kHead1.size() + kTornShort.size();
  const std::uint64_t unframedData = kHead1.size() + kTornUnframed.size();
  const std::string crMarker = partial + "#ENTRY_BEGIN\r\ndatetime=t2\r\n";
  const std::vector<TornCase> cases = {
      {"short data glued to the next block", kHead1 + kTornShort + partial + kNext,
       {{1, "t1", false, {"torn.key"}}, {2, "t2", true, {"target.key"}}},
       {{Kind::ShortData, shortData, 700, 1, "torn.key"}, {Kind::ImportNotClosed, 0, shortData + 700, 1, ""}}},
      {"unframed data glued to the next block", kHead1 + kTornUnframed + std::string(300, 'x') + kNext,
       {{1, "t1", false, {"torn.key"}}, {2, "t2", true, {"target.key"}}},
       {{Kind::UnframedData, unframedData, 300, 1, "torn.key"}, {Kind::ImportNotClosed, 0, unframedData + 300, 1, ""}}},
      {"torn data of CR LF lines glued to the next block", kHead1 + kTornShort + pem + kNext,
       {{1, "t1", false, {"torn.key"}}, {2, "t2", true, {"target.key"}}},
       {{Kind::ShortData, shortData, pem.size(), 1, "torn.key"},
        {Kind::ImportNotClosed, 0, shortData + pem.size(), 1, ""}}},
      {"a line too long to hold still ends in the marker",
       kHead1 + "file=torn.key\nsize=99999\ncrc32=0\n#DATA_BEGIN\n" + longRun + kNext,
       {{1, "t1", false, {"torn.key"}}, {2, "t2", true, {"target.key"}}},
       {{Kind::ShortData, kHead1.size() + 45, longRun.size(), 1, "torn.key"},
        {Kind::ImportNotClosed, 0, kHead1.size() + 45 + longRun.size(), 1, ""}}},
      // A marker with a carriage return after it is no marker, glued or not.
      {"a glued marker before a carriage return starts nothing",
       kHead1 + kTornShort + crMarker,
       {{1, "t1", false, {"torn.key"}}},
       {{Kind::ShortData, shortData, crMarker.size(), 1, "torn.key"},
        {Kind::ImportNotClosed, 0, shortData + crMarker.size(), 1, ""}}},
      {"a block's first line torn and glued to the next", kHead1 + entry("a", "abc") + kBlockEnd + "#ENTRY_BE" + kNext,
       {{1, "t1", true, {"a"}}, {2, "t2", true, {"target.key"}}},
       {{Kind::StrayBytes, kHead1.size() + entry("a", "abc").size() + kBlockEnd.size(), 9, 0, ""}}},
      {"a marker line torn in an entry's header", kHead1 + "file=torn.key\nsize=3\ncrc32=0\n#DATA_BEG" + kNext,
       {{1, "t1", false, {}}, {2, "t2", true, {"target.key"}}},
       {{Kind::StrayBytes, kHead1.size() + 29, 9, 1, ""}, {Kind::ImportNotClosed, 0, kHead1.size() + 38, 1, ""}}},
      // A header line is taken in step; the block's datetime line after it
      // shows it was torn.
      {"an entry's header line torn", kHead1 + "file=torn.key\nsize=3\ncrc32=35" + kNext,
       {{1, "t1", false, {}}, {2, "t2", true, {"target.key"}}},
       {{Kind::StrayBytes, kHead1.size() + 21, 8, 1, ""}, {Kind::ImportNotClosed, 0, kHead1.size() + 29, 1, ""}}},
      {"a block's origin line torn", "#ENTRY_BEGIN\ndatetime=t1\norigin=ke" + kNext,
       {{1, "t1", false, {}}, {2, "t2", true, {"target.key"}}},
       {{Kind::StrayBytes, 25, 9, 1, ""}, {Kind::ImportNotClosed, 0, 34, 1, ""}}},
      {"the vault's own line torn", "kdf=argon2id\nkey_check=0" + kNext,
       {{1, "t2", true, {"target.key"}}},
       {{Kind::StrayBytes, 13, 11, 0, ""}}},
  };
  for (const TornCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Import> imports;
    std::vector<Report> reports;
    readVault(c.vault, imports, reports);
    EXPECT_EQ(imports, c.imports);
    EXPECT_EQ(reports, c.reports);
  }
}

TEST(TornImport, NumberingCountsEveryBlockAcrossTornOnes) {
  const std::string sound = blockHead("t0", "zero") + entry("a", "abc") + kBlockEnd;
  const std::string twice = sound + kHead1 + kTornShort + "xx" + blockHead("t2", "two") + kTornUnframed + "yy" +
                            blockHead("t3", "three") + entry("target.key", std::string(600, 'k')) + kBlockEnd;
  std::vector<Import> imports;
  std::vector<Report> reports;
  readVault(twice, imports, reports);
  EXPECT_THAT(imports,
              testing::ElementsAre(Import{1, "t0", true, {"a"}}, Import{2, "t1", false, {"torn.key"}},
                                   Import{3, "t2", false, {"torn.key"}}, Import{4, "t3", true, {"target.key"}}));
  std::vector<int> damagedImports;
  for (const Report& r : reports) damagedImports.push_back(r.import);
  EXPECT_THAT(damagedImports, testing::ElementsAre(2, 2, 3, 3));
}

// In step, a line ending in the marker is what it says: a header value, or
// data jumped over by its size. Only what the format does not allow is
// reported.
TEST(TornImport, NoLineReadInStepOrJumpedOverSplits) {
  const std::string data = "abc#ENTRY_BEGIN\ndatetime=x\norigin=y\nfile=ghost\n";
  const std::vector<TornCase> cases = {
      {"data holding a line that ends in the marker",
       kHead1 + entry("m", data) + entry("after", "abc") + kBlockEnd + kNext,
       {{1, "t1", true, {"m", "after"}}, {2, "t2", true, {"target.key"}}},
       {}},
      {"data ending in the marker", kHead1 + entry("m", "key#ENTRY_BEGIN") + kBlockEnd,
       {{1, "t1", true, {"m"}}},
       {}},
      // An import broken off after its head (no "#ENTRY_END"), as the
      // format allows, before the next import's own first line.
      {"a head ending in the marker, then a block's first line",
       blockHead("t1", "dir#ENTRY_BEGIN") + blockHead("t2", "two") + entry("a", "abc") + kBlockEnd,
       {{1, "t1", false, {}}, {2, "t2", true, {"a"}}},
       {{Kind::ImportNotClosed, 0, 48, 1, ""}}},
      {"header values ending in the marker",
       blockHead("t1", "dir#ENTRY_BEGIN") + entry("name#ENTRY_BEGIN", "abc") + kBlockEnd,
       {{1, "t1", true, {"name#ENTRY_BEGIN"}}},
       {}},
  };
  for (const TornCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Import> imports;
    std::vector<Report> reports;
    readVault(c.vault, imports, reports);
    EXPECT_EQ(imports, c.imports);
    EXPECT_EQ(reports, c.reports);
  }
}

// The next writer cuts only an unfinished import at the very end, whether
// or not older torn imports stand before it.
TEST(TornImport, OnlyTheLastUnfinishedImportIsDebris) {
  const std::string torn = kHead1 + kTornShort + std::string(700, 'x');
  const std::string cut = blockHead("t3", "three") + "file=c\nsize=10\ncrc32=0\n#DATA_BEGIN\nabc";
  struct Case {
    const char* what;
    std::string vault;
    std::optional<std::size_t> cut;
  };
  const std::vector<Case> cases = {
      {"a torn import glued to a whole one", torn + kNext, std::nullopt},
      {"a torn import glued to a whole one, then one cut short", torn + kNext + cut, torn.size() + kNext.size()},
      // As bytes, this is also one unfinished import whose data held a
      // glued marker: both are debris, so the cut takes both.
      {"a torn import glued to one cut short", torn + cut, 0},
      {"stray bytes glued to an import cut short", kNext + "garbage" + cut, kNext.size() + 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryVault vault(c.vault);
    EXPECT_EQ(interruptedImportStart(vault), c.cut);
  }
}

}  // namespace
