// extract and cat by name keep the first copy and name the newer ones;
// extract --import takes exactly that import's copy, as cat does.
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
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

const std::string kBadCrc = "DEADBEEF";

// k.prv: v1 in imports 1 and 2 (imported again unchanged), v2 in 3, v3 in
// 4, then v1 again in 5; other.pub only in import 1.
std::string rotatedKey() {
  return blockHead("t1", "o1") + entry("k.prv", "v1") + entry("other.pub", "pub") + kBlockEnd +
         blockHead("t2", "o2") + entry("k.prv", "v1") + kBlockEnd + blockHead("t3", "o3") + entry("k.prv", "v2") +
         kBlockEnd + blockHead("t4", "o4") + entry("k.prv", "v3!") + kBlockEnd + blockHead("t5", "o5") +
         entry("k.prv", "v1") + kBlockEnd;
}

TEST(NewerCopies, ByNameTheFirstCopyComesWithOneLineNamingTheNewerOnes) {
  ScratchDir dir;
  writeFile("vault.khv", rotatedKey());
  const auto cat = runKeyhold({"cat", "k.prv"});
  EXPECT_EQ(cat.status, 0);
  EXPECT_EQ(cat.out, "v1");
  EXPECT_EQ(cat.err, "[Keyhold] Ha copias mais novas de k.prv nas importacoes 3, 4: keyhold cat k.prv --import 4\n");

  const auto extract = runKeyhold({"extract", "k.prv"});
  EXPECT_EQ(extract.status, 0);
  EXPECT_EQ(extract.out, "[Keyhold] Extraido para restore/k.prv (2 bytes)\n");
  EXPECT_EQ(extract.err,
            "[Keyhold] Ha copias mais novas de k.prv nas importacoes 3, 4: keyhold extract k.prv --import 4\n");
  EXPECT_EQ(readFile("restore/k.prv"), "v1");

  // A name stored once, or only unchanged: nothing more is said.
  const auto once = runKeyhold({"extract", "other.pub"});
  EXPECT_EQ(once.out, "[Keyhold] Extraido para restore/other.pub (3 bytes)\n");
  EXPECT_EQ(once.err, "");
  writeFile("vault.khv", blockHead("t1", "o1") + entry("k.prv", "v1") + kBlockEnd + blockHead("t2", "o2") +
                             entry("k.prv", "v1") + kBlockEnd);
  EXPECT_EQ(runKeyhold({"cat", "k.prv"}).err, "");
}

TEST(NewerCopies, ExtractWithAnImportTakesThatCopyOrFails) {
  ScratchDir dir;
  writeFile("vault.khv", rotatedKey());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string restored;  // restore/k.prv afterwards; empty: absent
    std::string err;       // a part of standard error
  };
  const std::vector<Case> cases = {
      {{"--import", "3"}, 0, "v2", ""},
      {{"--import=4"}, 0, "v3!", ""},
      {{"--import", "last"}, 0, "v1", ""},
      {{"--import", "9"}, 1, "", "[Keyhold] Arquivo k.prv nao encontrado na importacao 9.\n"},
      {{"--import", "0"}, 2, "", "keyhold extract: numero de importacao invalido: 0\n"},
      {{"--import"}, 2, "", "keyhold extract: falta o valor da opcao --import\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    fs::remove_all("restore");
    std::vector<std::string> args = {"extract", "k.prv"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto run = runKeyhold(args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, HasSubstr(c.err));
    if (c.restored.empty())
      EXPECT_FALSE(fs::exists("restore/k.prv"));
    else
      EXPECT_EQ(readFile("restore/k.prv"), c.restored);
  }
}

TEST(NewerCopies, TheLastImportDamagedIsAnErrorNotAnOlderKey) {
  ScratchDir dir;
  writeFile("vault.khv", blockHead("t1", "o1") + entry("k.prv", "old") + kBlockEnd + blockHead("t2", "o2") +
                             entry("k.prv", "new", "", &kBadCrc) + kBlockEnd);
  for (const std::string command : {"cat", "extract"}) {
    SCOPED_TRACE(command);
    const auto run = runKeyhold({command, "k.prv", "--import", "last"});
    EXPECT_EQ(run.status, 1);
    EXPECT_THAT(run.err, HasSubstr("crc32 gravado DEADBEEF"));
    EXPECT_THAT(run.out, testing::Not(HasSubstr("old")));
    EXPECT_FALSE(fs::exists("restore/k.prv"));
  }
  // By name the intact first copy still comes back; a damaged newer one is
  // nothing to point anyone to.
  const auto byName = runKeyhold({"cat", "k.prv"});
  EXPECT_EQ(byName.out, "old");
  EXPECT_EQ(byName.err, "");
}

}  // namespace
