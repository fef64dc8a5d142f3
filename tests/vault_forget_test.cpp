// keyhold forget: the named files leave one import, every number and
// every other file stays as it was, an encrypted vault still authenticates
// (a hand-edited chain_next= line does not), refusals change nothing, and a
// crash or a kill at any moment leaves one whole vault, the old or the new.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "crash_file_system.hpp"
#include "ops/vault_forget.hpp"
#include "test_support.hpp"
#include "vault/vault_writer.hpp"
#include "ops/vault_check.hpp"
#include "vault_fixtures.hpp"
#include "walk_support.hpp"

namespace fs = std::filesystem;
using testing_support::CrashFileSystem;
using testing_support::keyholdWithPassFile;
using testing_support::linesOf;
using testing_support::Outcome;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

constexpr const char* kTemporary = "vault.khv.rewrite";

// Three imports of two small files each ("a1.txt", "b1.txt", ...), made
// by the command line as a user would.
void makeVault(bool encrypted) {
  writeFile("pass", "forget passphrase\n");
  if (encrypted) {
    ASSERT_EQ(keyholdWithPassFile({"init", "--encrypt"}).status, 0);
  }
  for (const char* n : {"1", "2", "3"}) {
    const std::string dir = std::string("d") + n;
    fs::create_directory(dir);
    writeFile(dir + "/a" + n + ".txt", std::string("first file of import ") + n);
    writeFile(dir + "/b" + n + ".txt", std::string("second file of import ") + n);
    const auto added = keyholdWithPassFile({"add", dir});
    ASSERT_EQ(added.status, 0) << added.err;
  }
}

// `files` lines of one import and one name.
bool lineOf(const std::string& line, const std::string& import, const std::string& name) {
  return line.starts_with(import + "  ") && line.ends_with("  " + name);
}

struct ForgetCase {
  bool encrypted;
  std::string import;               // as given to --import
  int number;                       // the import it names
  std::vector<std::string> names;   // empty: all
  std::vector<std::string> gone;    // what leaves
};

class Forget : public testing::TestWithParam<ForgetCase> {};

// Each import's bytes, in vault order (the vault's own lines before the first).
std::vector<std::string> importBytes(const std::string& vault) {
  MemoryVault memory(vault);
  const std::vector<VaultGroup> imports = readVaultFraming(memory).imports;
  std::vector<std::string> pieces{vault.substr(0, imports.empty() ? vault.size() : imports.front().offset)};
  for (std::size_t i = 0; i < imports.size(); ++i) {
    const std::size_t end = i + 1 < imports.size() ? imports[i + 1].offset : vault.size();
    pieces.push_back(vault.substr(imports[i].offset, end - imports[i].offset));
  }
  return pieces;
}

}  // namespace

TEST_P(Forget, KeepsEveryNumberAndEveryOtherFile) {
  const ForgetCase& c = GetParam();
  ScratchDir dir;
  makeVault(c.encrypted);
  const auto listBefore = keyholdWithPassFile({"list"});
  const std::vector<std::string> filesBefore = linesOf(keyholdWithPassFile({"files"}).out);
  const auto oldLength = fs::file_size("vault.khv");
  const std::vector<std::string> piecesBefore = importBytes(readFile("vault.khv"));

  std::vector<std::string> words{"forget", "--import", c.import, "--yes"};
  words.insert(words.end(), c.names.begin(), c.names.end());
  const auto forgot = keyholdWithPassFile(words);
  ASSERT_EQ(forgot.status, 0) << forgot.err;
  for (const std::string& name : c.gone) EXPECT_NE(forgot.out.find("Esquecido: " + name + "\n"), std::string::npos);
  EXPECT_NE(forgot.out.find(std::to_string(oldLength - fs::file_size("vault.khv")) + " bytes liberados"),
            std::string::npos)
      << forgot.out;

  EXPECT_EQ(keyholdWithPassFile({"list"}).out, listBefore.out);
  const std::vector<std::string> piecesAfter = importBytes(readFile("vault.khv"));
  ASSERT_EQ(piecesAfter.size(), piecesBefore.size());
  for (std::size_t i = 0; i < piecesBefore.size(); ++i)
    if (static_cast<int>(i) != c.number) {
      EXPECT_TRUE(piecesAfter[i] == piecesBefore[i]) << "import " << i << " changed";
    }
  std::vector<std::string> expected;
  for (const std::string& line : filesBefore)
    if (std::none_of(c.gone.begin(), c.gone.end(),
                     [&](const std::string& name) { return lineOf(line, std::to_string(c.number), name); }))
      expected.push_back(line);
  EXPECT_EQ(linesOf(keyholdWithPassFile({"files"}).out), expected);
  for (const char* n : {"1", "2", "3"})
    for (const char* which : {"a", "b"}) {
      const std::string name = std::string(which) + n + ".txt";
      if (std::to_string(c.number) == n && std::count(c.gone.begin(), c.gone.end(), name) > 0) continue;
      const auto cat = keyholdWithPassFile({"cat", "--import", n, name});
      EXPECT_EQ(cat.out, readFile(std::string("d") + n + "/" + name)) << cat.err;
    }
  if (c.encrypted) {
    const auto verified = keyholdWithPassFile({"verify", "--authenticate"});
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  }
  // A later import chains on from the vault as it now stands.
  fs::create_directory("d4");
  writeFile("d4/later.txt", "a later import");
  ASSERT_EQ(keyholdWithPassFile({"add", "d4"}).status, 0);
  const auto verified =
      keyholdWithPassFile(c.encrypted ? std::vector<std::string>{"verify", "--authenticate"} : std::vector<std::string>{"verify"});
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
  EXPECT_EQ(keyholdWithPassFile({"cat", "--import", "4", "later.txt"}).out, "a later import");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Forget,
    testing::Values(ForgetCase{false, "2", 2, {"b2.txt"}, {"b2.txt"}}, ForgetCase{false, "2", 2, {}, {"a2.txt", "b2.txt"}},
                    ForgetCase{true, "2", 2, {"b2.txt"}, {"b2.txt"}}, ForgetCase{true, "2", 2, {}, {"a2.txt", "b2.txt"}},
                    ForgetCase{true, "last", 3, {"a3.txt"}, {"a3.txt"}},
                    ForgetCase{true, "1", 1, {"b1.txt", "a1.txt"}, {"a1.txt", "b1.txt"}}));

// The link kept for the next import is covered by the new authenticator:
// changed or taken out by hand, the import is forged.
TEST(ForgetChainNext, AHandEditIsCaughtAsForged) {
  ScratchDir dir;
  makeVault(true);
  ASSERT_EQ(keyholdWithPassFile({"forget", "--import", "2", "--yes", "b2.txt"}).status, 0);
  const std::string forgotten = readFile("vault.khv");
  const std::size_t at = forgotten.find("\nchain_next=");
  ASSERT_NE(at, std::string::npos);
  const std::size_t end = forgotten.find('\n', at + 1);
  std::string changed = forgotten;
  changed[at + 12] = changed[at + 12] == '0' ? '1' : '0';
  std::string removed = forgotten;
  removed.erase(at, end - at);
  for (const std::string& edited : {changed, removed}) {
    writeFile("vault.khv", edited);
    testing_support::forgetVaultRecords();
    const auto verified = keyholdWithPassFile({"verify", "--authenticate"});
    EXPECT_EQ(verified.status, 1);
    EXPECT_NE((verified.out + verified.err).find("foi alterada ou inserida sem a senha"), std::string::npos);
    EXPECT_NE((verified.out + verified.err).find("importacao 2 ("), std::string::npos)
        << verified.out << verified.err;
    // Nor is a forged import rewritten (it would become authentic).
    const auto refused = keyholdWithPassFile({"forget", "--import", "2", "--yes", "a2.txt"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("importacao 2 foi alterada ou inserida sem a senha; nada foi alterado"),
              std::string::npos)
        << refused.err;
    EXPECT_TRUE(readFile("vault.khv") == edited);
    EXPECT_FALSE(fs::exists(kTemporary));
  }
}

// Refused in one line, with the vault left byte for byte.
TEST(ForgetRefusals, ChangeNothing) {
  ScratchDir dir;
  makeVault(false);
  const std::string before = readFile("vault.khv");
  const struct {
    std::vector<std::string> words;
    int status;
    std::string says;
  } cases[] = {
      {{"forget", "--import", "9", "--yes"}, 1, "importacao 9 nao existe (o vault tem 3); nada foi alterado"},
      {{"forget", "--import", "2", "--yes", "a2.txt", "a1.txt"}, 1, "a importacao 2 nao tem o arquivo a1.txt"},
      {{"forget", "--import", "2", "b2.txt"}, 1, "passe --yes"},
      {{"forget", "b2.txt", "--yes"}, 2, "--import"},
      {{"forget", "--import", "0", "--yes"}, 2, "numero de importacao invalido"},
  };
  for (const auto& each : cases) {
    const auto result = keyholdWithPassFile(each.words);
    SCOPED_TRACE(result.err);
    EXPECT_EQ(result.status, each.status);
    EXPECT_NE(result.err.find(each.says), std::string::npos);
    if (each.status == 1) {
      EXPECT_EQ(linesOf(result.err).size(), 1u);
    }
    EXPECT_TRUE(readFile("vault.khv") == before);
  }
}

namespace {

Outcome forgetB2(vault_fs::FileSystem& fileSystem, const vault_crypto::PassphraseSources& passphrases) {
  return testing_support::run(
      [&](std::ostream& out, std::ostream& err) {
        ForgetRequest request;
        request.import = ImportChoice{ImportChoice::Kind::Number, 2};
        request.names = {"b2.txt"};
        request.confirmed = true;
        request.passphrases = &passphrases;
        return forgetFiles(request, Console{out, err});
      },
      fileSystem);
}

void takeLockAgain() {
  std::error_code error;
  std::optional<VaultAppender> next = VaultAppender::prepare("vault.khv", error);
  ASSERT_TRUE(next);
  ASSERT_FALSE(next->lock());
}

}  // namespace

// The power lost at each call of a forget in an encrypted vault.
TEST(ForgetCrashWalk, LeavesTheOldOrTheNewVaultWhole) {
  ScratchDir dir;
  makeVault(true);
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = (fs::current_path() / "pass").string();
  const std::string before = readFile("vault.khv");
  ASSERT_EQ(forgetB2(vault_fs::posixFileSystem(), passphrases).status, 0);
  const std::string after = readFile("vault.khv");
  long crashAt = 1;
  for (bool finished = false; !finished; ++crashAt) {
    finished = true;
    for (const auto loss : {CrashFileSystem::Loss::DropUnsynced, CrashFileSystem::Loss::KeepTornPrefix}) {
      writeFile("vault.khv", before);
      testing_support::forgetVaultRecords();
      Outcome outcome;
      {
        CrashFileSystem crash(".");
        crash.crashAt = crashAt;
        outcome = forgetB2(crash, passphrases);
        finished = finished && crash.calls() < crashAt;
        crash.applyCrash(loss);
      }
      SCOPED_TRACE("crash at call " + std::to_string(crashAt) + ": " + outcome.err);
      const std::string now = readFile("vault.khv");
      EXPECT_TRUE(now == before || now == after) << "a vault of " << now.size() << " bytes";
      if (outcome.status == 0) {
        EXPECT_TRUE(now == after) << "an acknowledged forget was lost";
      }
      takeLockAgain();
      EXPECT_FALSE(fs::exists(kTemporary));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(crashAt, 8);
}

// A real forget killed with SIGKILL at many moments: one whole vault, and
// no temporary once the next command took the lock.
TEST(ForgetKilled, LeavesOneWholeVaultAndNoStrayFile) {
  ScratchDir dir;
  fs::create_directory("big");
  writeFile("big/large.bin", testing_support::randomBytes(24 << 20));
  ASSERT_EQ(keyholdWithPassFile({"add", "big"}, false).status, 0);
  fs::create_directory("small");
  writeFile("small/gone.txt", "to be forgotten");
  ASSERT_EQ(keyholdWithPassFile({"add", "small"}, false).status, 0);
  const std::string before = readFile("vault.khv");
  // Kill points spread over about as long as a whole run takes (only
  // where they fall depends on time; what is checked does not).
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(keyholdWithPassFile({"forget", "--import", "2", "--yes"}).status, 0);
  const auto whole = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
  const std::string after = readFile("vault.khv");
  int oldSeen = 0, newSeen = 0;
  for (int point = 0; point < 40; ++point) {
    const long delay = whole.count() * point / 30;
    writeFile("vault.khv", before);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const std::string binary = testing_support::keyholdBinary();
      std::freopen("/dev/null", "w", stdout);
      std::freopen("/dev/null", "w", stderr);
      ::execl(binary.c_str(), binary.c_str(), "forget", "--import", "2", "--yes", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::usleep(static_cast<useconds_t>(delay));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    const std::string now = readFile("vault.khv");
    SCOPED_TRACE("killed after " + std::to_string(delay) + " us");
    ASSERT_TRUE(now == before || now == after) << "a vault of " << now.size() << " bytes";
    (now == before ? oldSeen : newSeen)++;
    // The next command that takes the lock (here a refused forget) removes a leftover.
    keyholdWithPassFile({"forget", "--import", "9", "--yes"});
    EXPECT_FALSE(fs::exists(kTemporary));
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 3);  // vault, big, small
  }
  RecordProperty("killed_forgets_old", oldSeen);
  RecordProperty("killed_forgets_new", newSeen);
}

// Bytes of an import that are not its entries (damage) are not dropped
// unseen by a rewrite: refused, until verify has been read.
TEST(ForgetRefusals, ADamagedImportIsLeftAsItIs) {
  ScratchDir dir;
  const std::string vault = fixtures::blockHead() + fixtures::entry("a.key", "aaa") + "stray line\n" +
                            fixtures::entry("b.key", "bbb") + fixtures::kBlockEnd;
  writeFile("vault.khv", vault);
  const auto result = keyholdWithPassFile({"forget", "--import", "1", "--yes", "a.key"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "[Keyhold] a importacao 1 esta danificada (keyhold verify); nada foi alterado\n");
  EXPECT_TRUE(readFile("vault.khv") == vault);
}
