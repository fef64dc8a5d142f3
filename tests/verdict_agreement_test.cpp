// One verdict for one copy, whoever asks: verify, cat, extract, restore and
// the wizard's browser reach it through the open vault, so none of them
// calls healthy what another refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ops/open_vault.hpp"
#include "test_support.hpp"
#include "vault_fixtures.hpp"
#include "wizard/group_browser.hpp"

namespace fs = std::filesystem;
using namespace fixtures;
using testing::HasSubstr;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

std::uint32_t crcOf(const std::string& bytes) {
  initCrcTable();
  return computeCrc32(bytes);
}

// The entry "k" of import 2, its data followed by `after`.
std::string copyOfK(const std::string& data, std::uint64_t size, std::uint32_t crc, const std::string& after) {
  return "file=k\nsize=" + std::to_string(size) + "\ncrc32=" + crcHex(crc) + "\n#DATA_BEGIN\n" + data + after;
}

// An encrypted vault's own lines, from a vault made here.
std::string encryptedVaultLines() {
  writeFile("pass", "agreement\n");
  const auto made = runProgram({"env", "KEYHOLD_PASSPHRASE_FILE=" + (fs::current_path() / "pass").string(),
                                testing_support::keyholdBinary(), "init", "--encrypt"});
  EXPECT_EQ(made.status, 0) << made.err;
  const std::string lines = readFile("vault.khv");
  fs::remove("vault.khv");
  testing_support::forgetVaultRecords();  // the plaintext cases use this path too
  return lines;
}

TEST(VerdictAgreement, EveryFrontEndRefusesWhatVerifyReports) {
  const std::string first = blockHead("t1", "o1") + entry("ok", "fine") + kBlockEnd + blockHead("t2", "o2");
  const std::string data = "abc";
  ScratchDir dir;
  const struct {
    std::string name;
    std::string vault;
  } cases[] = {
      {"right crc, no line feed before the end marker", first + copyOfK(data, 3, crcOf(data), "#DATA_END\n") + kBlockEnd},
      {"size one too small", first + copyOfK(data, 2, crcOf("ab"), "\n#DATA_END\n") + kBlockEnd},
      {"size one too large", first + copyOfK(data, 4, crcOf("abc\n"), "\n#DATA_END\n") + kBlockEnd},
      {"crc differs in a high bit", first + copyOfK(data, 3, crcOf(data) ^ (1U << 31), "\n#DATA_END\n") + kBlockEnd},
      {"torn entry", first + copyOfK("ab", 3, crcOf(data), "")},
      {"foreign entry in an encrypted vault",
       encryptedVaultLines() + blockHead("t1", "o1") + kBlockEnd + blockHead("t2", "o2") + entry("k", data) + kBlockEnd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all("restore");
    writeFile("vault.khv", c.vault);
    const auto verify = runKeyhold({"verify"});
    EXPECT_EQ(verify.status, 1) << verify.out;
    const auto cat = runKeyhold({"cat", "k"});
    EXPECT_EQ(cat.status, 1);
    EXPECT_EQ(cat.out, "");
    const auto extract = runKeyhold({"extract", "k"});
    EXPECT_EQ(extract.status, 1);
    const auto restore = runKeyhold({"restore", "2"});
    EXPECT_EQ(restore.status, 1);
    EXPECT_THAT(restore.err, HasSubstr("Falha ao restaurar k"));
    EXPECT_FALSE(fs::exists("restore/k"));
    // The browser's details box names the same copy as damaged.
    std::error_code why;
    std::optional<OpenVault> vault = OpenVault::open(why);
    ASSERT_TRUE(vault);
    const std::vector<BrowsedGroup> groups = checkedGroups(*vault);
    ASSERT_FALSE(groups.empty());
    ASSERT_EQ(groups.back().group.number, 2);
    ASSERT_EQ(groups.back().health.entryProblems.size(), 1u);
    EXPECT_NE(groups.back().health.entryProblems[0], "") << "the browser calls healthy what the commands refuse";
  }
}

}  // namespace
