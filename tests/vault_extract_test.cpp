// Getting stored files back: `list` and `extract` end to end, and
// extractVaultEntry in-process, on hand-written and on damaged vaults.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "ops/entry_restore.hpp"
#include "indexed_extraction.hpp"
#include "vault/vault_index.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using namespace fixtures;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

fs::perms modeOf(const fs::path& path) { return fs::symlink_status(path).permissions(); }
constexpr fs::perms kPrivateFile = fs::perms::owner_read | fs::perms::owner_write;

// The vault has three imports. Entry "a" carries header-like lines inside its data, and those
// lines must not be read as an import head. The second import has no entries but is still listed.
// The third has no origin line and no #ENTRY_END, so it is listed with an empty origin.
TEST(ListCommand, OneLinePerImportHeadAndNoneFromData) {
  ScratchDir dir;
  // The third block is left open on purpose. It is the only one that triggers the damage warning
  // checked below, which gives the import number and a byte offset and length.
  writeFile("vault.khv", blockHead("2026-01-01 10:00:00", "C:\\keys") + entry("a", "datetime=phantom\norigin=x\n") +
                             kBlockEnd + blockHead("2026-01-02 10:00:00", "keys/") + kBlockEnd +
                             "#ENTRY_BEGIN\ndatetime=2026-01-03 10:00:00\nfile=no-origin\n");
  const auto run = runKeyhold({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out,
            "2026-01-01 10:00:00 | C:\\keys\n"
            "2026-01-02 10:00:00 | keys/\n"
            "2026-01-03 10:00:00 | \n");
  // The last import broke off: listed all the same, and said so.
  EXPECT_THAT(run.err, testing::MatchesRegex("\\[Keyhold\\] Aviso: vault.khv danificado, importacao 3, byte [0-9]+ "
                                             "\\([0-9]+ bytes\\): importacao nao encerrada\n"));
}

// An empty vault is a valid vault with no imports. It exits 0 with no output and no warning.
TEST(ListCommand, EmptyVaultPrintsNothing) {
  ScratchDir dir;
  writeFile("vault.khv", "");
  const auto run = runKeyhold({"list"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out + run.err, "");
}

// The "decoy" entry's data is text shaped like an a.prv entry with size 4. Extract must skip it as
// data and pick the first real a.prv, from import t1, over the later copy in t2. That gives "first
// copy\n", 11 bytes.
TEST(ExtractCommand, RestoresTheOldestRealEntryOfThatName) {
  ScratchDir dir;
  writeFile("vault.khv", blockHead("t1", "o1") + entry("decoy", "file=a.prv\nsize=4\n#DATA_BEGIN\nfake\n") +
                             entry("a.prv", "first copy\n") + kBlockEnd + blockHead("t2", "o2") +
                             entry("a.prv", "second copy") + kBlockEnd);
  const auto run = runKeyhold({"extract", "a.prv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[Keyhold] Extraido para restore/a.prv (11 bytes)\n");
  EXPECT_EQ(readFile("restore/a.prv"), "first copy\n");
  EXPECT_EQ(modeOf("restore/a.prv"), kPrivateFile);
  // The restore directory is made owner-only (0700), and the file itself is 0600.
  EXPECT_EQ(modeOf("restore"), fs::perms::owner_all);

  // Name matching is exact and case-sensitive, so "A.PRV" does not find "a.prv".
  EXPECT_EQ(runKeyhold({"extract", "A.PRV"}).err, "[Keyhold] Arquivo A.PRV nao encontrado no vault.\n");
}

// The hand-written "nosize" entry has no size= line and crc32=0. Like a zero-length entry, it must
// restore an empty file and report 0 bytes.
TEST(ExtractCommand, EmptyEntryAndEntryWithoutSizeRestoreEmptyFiles) {
  ScratchDir dir;
  writeFile("vault.khv", blockHead() + entry("empty", "") + "file=nosize\ncrc32=0\n#DATA_BEGIN\n\n#DATA_END\n" + kBlockEnd);
  for (const char* name : {"empty", "nosize"}) {
    const auto run = runKeyhold({"extract", name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, std::string("[Keyhold] Extraido para restore/") + name + " (0 bytes)\n");
    EXPECT_EQ(readFile(std::string("restore/") + name), "");
  }
}

// Each case must fail with status 1 and exactly one error line. Nothing may go to stdout, and no
// restore directory may be created.
TEST(ExtractCommand, DamagedDataFailsAndWritesNothing) {
  // This replaces the checksum text that entry() would record, so the data "abc" no longer matches
  // it.
  const std::string wrongCrc = "DEADBEEF";
  struct Case {
    std::string name;
    std::string vault;
    std::string errorStart;
  };
  const std::vector<Case> cases = {
      {"flipped byte", blockHead() + entry("k", "abc", "", &wrongCrc) + kBlockEnd,
       "Erro: Dados corrompidos no vault para k: crc32 gravado DEADBEEF, calculado 352441C2"},
      {"size past the end", blockHead() + "file=k\nsize=4000\ncrc32=0\n#DATA_BEGIN\nshort",
       "Erro: Dados incompletos no vault para k: 4000 bytes declarados, 5 presentes"},
      {"size of 2^63 - 1", blockHead() + "file=k\nsize=9223372036854775807\ncrc32=0\n#DATA_BEGIN\nx\n#DATA_END\n",
       "Erro: Dados incompletos no vault para k: 9223372036854775807 bytes declarados"},
      {"negative size", blockHead() + "file=k\nsize=-1\ncrc32=0\n#DATA_BEGIN\nx\n#DATA_END\n",
       "Erro: Dados incompletos no vault para k: 18446744073709551615 bytes declarados"},
      {"size out of range", blockHead() + "file=k\nsize=99999999999999999999\n#DATA_BEGIN\n\n#DATA_END\n",
       "Erro: stoull argument out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile("vault.khv", c.vault);
    const auto run = runKeyhold({"extract", "k"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, testing::StartsWith(c.errorStart));
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1);
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists("restore"));
  }
}

// A stored path never leads outside restore. "../escaped" keeps only its last part, "escaped". The
// name ".." is refused. An existing link at restore/linked is replaced by a regular file, not
// followed, so "victim" keeps its bytes.
TEST(ExtractCommand, NeverWritesOutsideRestoreNorThroughALink) {
  ScratchDir dir;
  writeFile("vault.khv", blockHead() + entry("../escaped", "payload") + entry("..\\win", "w") + entry("..", "dots") +
                             entry("linked", "new bytes") + kBlockEnd);
  fs::create_directory("restore");
  writeFile("victim", "keep me");
  fs::create_symlink("../victim", "restore/linked");

  // "escaped" must not appear in the scratch directory itself, which is one level above restore.
  auto run = runKeyhold({"extract", "../escaped"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "[Keyhold] Extraido para restore/escaped (7 bytes)\n");
  EXPECT_EQ(readFile("restore/escaped"), "payload");
  EXPECT_FALSE(fs::exists("escaped"));

  // A backslash is a byte of the name here, not a separator.
  EXPECT_EQ(runKeyhold({"extract", "..\\win"}).out, "[Keyhold] Extraido para restore/..\\win (1 bytes)\n");
  EXPECT_EQ(readFile("restore/..\\win"), "w");

  run = runKeyhold({"extract", ".."});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, testing::StartsWith("Erro: "));

  // The link points at ../victim. Writing through it would change victim, which is why victim is
  // read back after the extract.
  run = runKeyhold({"extract", "linked"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile("victim"), "keep me");
  EXPECT_FALSE(fs::is_symlink("restore/linked"));
  EXPECT_EQ(readFile("restore/linked"), "new bytes");
  // Checked with symlink_status, so the 0600 mode belongs to the new regular file, not to a
  // leftover link.
  EXPECT_EQ(modeOf("restore/linked"), kPrivateFile);
}

// The same directory is added twice, making two imports, as the two-line listing confirms. Both
// copies are equal, so extract's oldest-first choice must still reproduce each source file byte
// for byte.
TEST(ExtractCommand, RoundTripsWhatAddStored) {
  ScratchDir dir;
  fs::create_directory("keys");
  std::string binary;
  // The bytes (i * 131) ^ (i >> 3), truncated to char, over 70000 positions. They include newlines
  // and zeros, so the data cannot rely on being text.
  for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 131) ^ (i >> 3)));
  writeFile("keys/blob.kyber", binary);
  // The text file holds lines shaped like vault markers. A reader that scanned data for them would
  // cut or misplace the entry.
  writeFile("keys/lines.txt", "datetime=x\nfile=blob.kyber\n#ENTRY_END\n");
  ASSERT_EQ(runKeyhold({"add", "keys"}, "\n").status, 0);
  ASSERT_EQ(runKeyhold({"add", "keys"}, "\n").status, 0);
  const std::string listing = runKeyhold({"list"}).out;
  EXPECT_EQ(std::count(listing.begin(), listing.end(), '\n'), 2);
  for (const char* name : {"blob.kyber", "lines.txt"}) {
    fs::remove_all("restore");
    ASSERT_EQ(runKeyhold({"extract", name}).status, 0);
    EXPECT_EQ(readFile(std::string("restore/") + name), readFile(std::string("keys/") + name));
  }
}

// bytes_ starts at 99 so tests can see extractVaultEntry overwrite it, for example with 0 on
// failure. path_ and error_ are likewise outputs of every extract() call.
class ExtractEntry : public testing::Test {
 protected:
  ScratchDir dir_;
  std::string path_, error_;
  std::uint64_t bytes_ = 99;

  // Writes a vault of one import holding one entry and reloads the index. at() throws if the index
  // comes back empty.
  VaultEntry onlyEntry(const std::string& name, const std::string& data) {
    writeFile("vault.khv", blockHead() + entry(name, data) + kBlockEnd);
    auto groups = loadVaultIndex();
    return groups.at(0).entries.at(0);
  }
  bool extract(const VaultEntry& e, const std::string& out) { return extractVaultEntry(e, out, path_, bytes_, error_); }
};

// A taken name gets _N inserted before the last dot. A leading dot (".hidden") is not an
// extension. Only the part after the last '/' is kept, with backslashes kept as bytes. An empty
// name starts at _1.
TEST_F(ExtractEntry, NumbersInsteadOfOverwriting) {
  struct Case {
    std::string stored;
    std::vector<std::string> written;
  };
  const std::vector<Case> cases = {
      {"key.bin", {"out/key.bin", "out/key_1.bin", "out/key_2.bin"}},
      {"key", {"out/key", "out/key_1"}},
      {".hidden", {"out/.hidden", "out/.hidden_1"}},
      {"archive.tar.gz", {"out/archive.tar.gz", "out/archive.tar_1.gz"}},
      {"a/b\\flat.bin", {"out/b\\flat.bin", "out/b\\flat_1.bin"}},
      {"", {"out/_1", "out/_2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    fs::remove_all("out");
    const VaultEntry e = onlyEntry(c.stored, "data");
    // Each pass leaves its file in place, so the next extract of the same entry must move on to
    // the next number.
    for (const auto& expected : c.written) {
      ASSERT_TRUE(extract(e, "out")) << error_;
      EXPECT_EQ(path_, expected);
      EXPECT_EQ(bytes_, 4U);
      EXPECT_EQ(error_, "");
      EXPECT_EQ(readFile(expected), "data");
      EXPECT_EQ(modeOf(expected), kPrivateFile);
    }
  }
}

// All three missing levels are created, each as owner-only 0700.
TEST_F(ExtractEntry, CreatesPrivateParentDirectories) {
  const VaultEntry e = onlyEntry("k", "");
  ASSERT_TRUE(extract(e, "one/two/three")) << error_;
  EXPECT_EQ(path_, "one/two/three/k");
  EXPECT_EQ(bytes_, 0U);
  for (const char* d : {"one", "one/two", "one/two/three"}) EXPECT_EQ(modeOf(d), fs::perms::owner_all) << d;
}

// Unlike the extract command, which replaces a link inside restore, an existing link counts here
// as a taken name. The entry goes to k_1.bin.
TEST_F(ExtractEntry, NeverWritesThroughAnExistingLink) {
  const VaultEntry e = onlyEntry("k.bin", "fresh");
  fs::create_directory("out");
  writeFile("victim", "keep");
  fs::create_symlink("../victim", "out/k.bin");
  ASSERT_TRUE(extract(e, "out")) << error_;
  EXPECT_EQ(path_, "out/k_1.bin");
  EXPECT_EQ(readFile("victim"), "keep");
}

// A numbered name must still fit the file system's limit: the stem gives
// way, never the number or the extension, and never half a character.
TEST_F(ExtractEntry, NumberedNamesOfLongNamesFitTheLimit) {
  // 251 + 4 = 255 bytes. "_1" adds 2 more, so the stem drops 2: 249 + 2 + 4 = 255.
  const std::string longest = std::string(251, 'k') + ".bin";  // 255 bytes
  const VaultEntry e = onlyEntry(longest, "data");
  ASSERT_TRUE(extract(e, "out")) << error_;
  ASSERT_TRUE(extract(e, "out")) << error_;
  EXPECT_EQ(path_, "out/" + std::string(249, 'k') + "_1.bin");
  EXPECT_EQ(readFile(path_), "data");

  // With 1, the name would be 248 + 2 + 2 + 4 = 256, one byte over. The 2-byte letter cannot be
  // halved, so both of its bytes go, giving 254. With 999: 248 + 2 + 4 + 4 = 258 needs 3 bytes
  // dropped, so the letter and one 'a' go, giving 247 + 4 + 4 = 255.
  const std::string accented = std::string(248, 'a') + "\xC3\xA7.bin";  // 254 bytes, ends in a 2-byte letter
  EXPECT_EQ(numberedName(accented, 0), accented);
  EXPECT_EQ(numberedName(accented, 1), std::string(248, 'a') + "_1.bin");  // the letter goes whole
  EXPECT_EQ(numberedName(accented, 999), std::string(247, 'a') + "_999.bin");
  // Every number the numbering can reach stays within 255 bytes.
  for (int number = 0; number <= 999; ++number) EXPECT_LE(numberedName(accented, number).size(), 255U);
}

// The plain name and _1 through _999 are all taken. Extract gives up rather than use _1000 or
// overwrite, and it clears path_ and bytes_.
TEST_F(ExtractEntry, FailsWhenEveryNumberedNameIsTaken) {
  const VaultEntry e = onlyEntry("k.bin", "fresh");
  fs::create_directory("out");
  writeFile("out/k.bin", "old");
  for (int i = 1; i <= 999; ++i) writeFile("out/k_" + std::to_string(i) + ".bin", "old");
  EXPECT_FALSE(extract(e, "out"));
  EXPECT_EQ(error_, "Erro ao gravar out/k.bin: k.bin e k_1.bin a k_999.bin ja existem.");
  EXPECT_EQ(path_, "");
  EXPECT_EQ(bytes_, 0U);
  EXPECT_EQ(readFile("out/k.bin"), "old");
}

// The in-process messages differ from the command's "Erro:" lines. Here, a size past the end and a
// 2^63 - 1 size both surface as "Read mismatch."
TEST_F(ExtractEntry, ReportsDamageAndWritesNothing) {
  const std::string wrongCrc = "1";
  struct Case {
    std::string name;
    std::string vault;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"flipped byte", blockHead() + entry("k", "abc", "", &wrongCrc) + kBlockEnd,
       "CRC mismatch: recorded 1, data has 352441C2."},
      {"size past the end", blockHead() + "file=k\nsize=4000\ncrc32=0\n#DATA_BEGIN\nshort", "Read mismatch."},
      {"huge size", blockHead() + "file=k\nsize=9223372036854775807\ncrc32=0\n#DATA_BEGIN\nx\n#DATA_END\n",
       "Read mismatch."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("vault.khv", c.vault);
    const auto groups = loadVaultIndex();
    ASSERT_EQ(groups.size(), 1U);
    EXPECT_FALSE(extract(groups[0].entries[0], "out"));
    EXPECT_EQ(error_, c.error);
    EXPECT_EQ(path_, "");
    EXPECT_FALSE(fs::exists("out"));
  }

  // A default-constructed entry is refused as "Invalid data offset.". With offset 0 and the vault
  // file gone, the failure is instead "Vault nao encontrado."
  VaultEntry neverReached;
  EXPECT_FALSE(extract(neverReached, "out"));
  EXPECT_EQ(error_, "Invalid data offset.");
  neverReached.data_offset = 0;
  fs::remove("vault.khv");
  EXPECT_FALSE(extract(neverReached, "out"));
  EXPECT_EQ(error_, "Vault nao encontrado.");
}

}  // namespace
