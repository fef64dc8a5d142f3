// Replacing a vault whole: after a crash at any file-system call the vault
// is the old one or the new one, byte for byte; a failure or a signal
// leaves the old one and no temporary; a writer or a reader that held the
// old file finds its way; this machine's records follow the new vault and
// name an old copy put back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "crash_file_system.hpp"
#include "faulty_file_system.hpp"
#include "ops/open_vault.hpp"
#include "ops/encrypted_paths.hpp"
#include "ops/vault_init.hpp"
#include "ops/vault_record.hpp"
#include "ops/vault_rewrite.hpp"
#include "test_support.hpp"
#include "vault/commit_signals.hpp"
#include "vault/vault_reader.hpp"
#include "vault/vault_writer.hpp"
#include "vault_fixtures.hpp"
#include "walk_support.hpp"

namespace fs = std::filesystem;
using testing_support::CrashFileSystem;
using testing_support::FaultyFileSystem;
using testing_support::Outcome;
using testing_support::randomBytes;
using testing_support::readFile;
using testing_support::run;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

const std::string kOld = fixtures::blockHead() + fixtures::entry("id_ed25519", "old key") + fixtures::kBlockEnd +
                         fixtures::blockHead("2026-02-01 09:00:00") + fixtures::entry("notes.txt", "n") +
                         fixtures::kBlockEnd;
// Large enough that some of it is written straight out, not gathered.
const std::string kNew =
    fixtures::blockHead() + fixtures::entry("big.prv", randomBytes(200 << 10)) + fixtures::kBlockEnd;
constexpr std::size_t kFilledLater = 12;

// The new vault composed as a writer does: its first bytes left as a
// placeholder and filled in last, the rest in a small and a large piece.
RewrittenVault composeNew(RewriteOutput& output, const RewrittenVault& shape = {}) {
  output.append(std::string(kFilledLater, '0'));
  output.append(std::string_view(kNew).substr(kFilledLater, 20));
  output.append(std::string_view(kNew).substr(kFilledLater + 20));
  output.writeAt(0, std::string_view(kNew).substr(0, kFilledLater));
  return shape;
}

Outcome rewriteWith(const std::function<RewrittenVault(RewriteOutput&)>& compose,
                    vault_fs::FileSystem& fileSystem = vault_fs::posixFileSystem()) {
  return run(
      [&](std::ostream& out, std::ostream& err) {
        std::optional<VaultRewrite> rewrite = VaultRewrite::begin(Console{out, err}, "Vault nao encontrado.");
        if (!rewrite) return CommandResult::Refused;
        rewrite->replace(compose);
        return CommandResult::Completed;
      },
      fileSystem);
}

Outcome rewriteToNew(vault_fs::FileSystem& fileSystem = vault_fs::posixFileSystem()) {
  return rewriteWith([](RewriteOutput& output) { return composeNew(output); }, fileSystem);
}

// What the next writer does first: take the lock (and let it go).
void takeLockAgain() {
  std::error_code error;
  std::optional<VaultAppender> next = VaultAppender::prepare("vault.khv", error);
  ASSERT_TRUE(next) << error.message();
  ASSERT_FALSE(next->lock());
}

constexpr const char* kTemporary = "vault.khv.rewrite";

}  // namespace

TEST(VaultRewrite, ReplacesTheVaultWholeAndLeavesNoTemporary) {
  ScratchDir dir;
  writeFile("vault.khv", kOld);
  fs::permissions("vault.khv", fs::perms(0644));
  const Outcome outcome = rewriteToNew();
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(readFile("vault.khv") == kNew);
  EXPECT_EQ(fs::status("vault.khv").permissions() & fs::perms::all, fs::perms(0600));
  EXPECT_FALSE(fs::exists(kTemporary));
}

TEST(VaultRewrite, RefusesAMissingVaultAndCreatesNothing) {
  ScratchDir dir;
  const Outcome outcome = rewriteToNew();
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err, "Vault nao encontrado.\n");
  EXPECT_TRUE(fs::is_empty("."));
}

// The power lost at each call: the old vault or the new one, whole; an
// acknowledged rewrite is the new one; the next writer removes a leftover.
TEST(VaultRewrite, ACrashAtAnyCallLeavesTheOldOrTheNewVaultWhole) {
  ScratchDir dir;
  long crashAt = 1;
  for (bool finished = false; !finished; ++crashAt) {
    finished = true;
    for (const auto loss : {CrashFileSystem::Loss::DropUnsynced, CrashFileSystem::Loss::KeepTornPrefix}) {
      writeFile("vault.khv", kOld);
      fs::remove(kTemporary);
      Outcome outcome;
      {
        CrashFileSystem crash(".");
        crash.crashAt = crashAt;
        outcome = rewriteToNew(crash);
        finished = finished && crash.calls() < crashAt;
        crash.applyCrash(loss);
      }
      SCOPED_TRACE("crash at call " + std::to_string(crashAt) + ": " + outcome.err);
      const std::string after = readFile("vault.khv");
      EXPECT_TRUE(after == kOld || after == kNew) << "a vault of " << after.size() << " bytes";
      if (outcome.status == 0) {
        EXPECT_TRUE(after == kNew) << "an acknowledged rewrite was lost";
      }
      takeLockAgain();
      EXPECT_FALSE(fs::exists(kTemporary));
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(crashAt, 8);
}

// Each call failing in turn: reported, the old vault untouched, no temporary.
TEST(VaultRewrite, AFailureAtAnyCallLeavesTheOldVaultAndNoTemporary) {
  ScratchDir dir;
  for (long failAt = 1;; ++failAt) {
    writeFile("vault.khv", kOld);
    FaultyFileSystem faulty;
    faulty.failAt = failAt;
    const Outcome outcome = rewriteToNew(faulty);
    if (faulty.calls < failAt) {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_GT(failAt, 8);
      break;
    }
    const std::string failed = faulty.log.at(static_cast<std::size_t>(failAt - 1));
    SCOPED_TRACE("failing " + failed + ": " + outcome.err);
    const std::string after = readFile("vault.khv");
    // Once renamed, the new vault stands; a failure to sync its directory is still reported.
    const auto renameAt = std::find(faulty.log.begin(), faulty.log.end(), "rename vault.khv") - faulty.log.begin();
    const bool renamed = renameAt < failAt - 1;
    EXPECT_TRUE(after == (outcome.status == 0 || renamed ? kNew : kOld)) << "a vault of " << after.size() << " bytes";
    if (outcome.status != 0) {
      EXPECT_FALSE(outcome.err.empty()) << "a failure not reported";
    }
    // Only a failed removal of the temporary may leave it, for the next writer.
    if (failed != std::string("unlink ") + kTemporary) {
      EXPECT_FALSE(fs::exists(kTemporary));
    }
    takeLockAgain();
    EXPECT_FALSE(fs::exists(kTemporary));
    if (HasFailure()) return;
  }
}

// A rewrite in a child process, signalled while it writes the new vault.
struct SignalCase {
  int signalNumber;
  bool temporaryLeft;  // SIGKILL gives no chance to clean up
};

class RewriteSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(RewriteSignals, LeaveTheOldVault) {
  ScratchDir dir;
  writeFile("vault.khv", kOld);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    try {
      rewriteWith([&](RewriteOutput& output) {
        output.append(kNew);
        if (::write(ready[1], "r", 1) != 1) ::_exit(3);
        for (int i = 0; i < 20000; ++i) {
          output.append(std::string(4096, 'x'));
          ::usleep(500);
        }
        return RewrittenVault{};
      });
    } catch (const RewriteInterrupted&) {
      // What the command line catches: it then ends the process by the signal.
    }
    commit_signals::endByNotedSignal();
    ::_exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ::kill(child, GetParam().signalNumber);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), GetParam().signalNumber);
  EXPECT_TRUE(readFile("vault.khv") == kOld);
  EXPECT_EQ(fs::exists(kTemporary), GetParam().temporaryLeft);
  takeLockAgain();
  EXPECT_FALSE(fs::exists(kTemporary));
  EXPECT_TRUE(readFile("vault.khv") == kOld);
}

INSTANTIATE_TEST_SUITE_P(Each, RewriteSignals,
                         testing::Values(SignalCase{SIGINT, false}, SignalCase{SIGTERM, false},
                                         SignalCase{SIGHUP, false}, SignalCase{SIGKILL, true}));

// A writer that opened the vault before the rewrite and locks it after:
// its import goes into the new vault, never into the replaced file.
TEST(VaultRewrite, AWriterThatWaitedWritesIntoTheNewVault) {
  ScratchDir dir;
  writeFile("vault.khv", kOld);
  std::ostringstream out, err;
  std::optional<VaultRewrite> rewrite = VaultRewrite::begin(Console{out, err}, "Vault nao encontrado.");
  ASSERT_TRUE(rewrite) << err.str();
  // Opened while the rewrite holds the lock; its lock waits for the rewrite.
  std::error_code error;
  std::optional<VaultAppender> waiting = VaultAppender::prepare("vault.khv", error);
  ASSERT_TRUE(waiting);
  EntryHeader header;
  header.name = "later.pub";
  header.size = 3;
  header.crc = computeCrc32(std::string("abc"));
  std::thread writer([&] {
    if (waiting->lock()) return;
    waiting->beginImport("2026-03-01 10:00:00", "later");
    waiting->beginEntry(header);
    waiting->appendData("abc");
    waiting->endEntry();
    waiting->endImport();
    waiting->commit();
  });
  rewrite->replace([](RewriteOutput& output) { return composeNew(output); });
  rewrite.reset();  // the lock let go
  writer.join();
  EXPECT_TRUE(readFile("vault.khv") == kNew + composeImportHead("2026-03-01 10:00:00", "later") +
                                           composeEntryHeader(header) + "abc" +
                                           std::string(vault_format::kDataTrailer) +
                                           std::string(vault_format::kImportTrailer));
}

// A reader that opened the vault before keeps reading the old one, whole.
TEST(VaultRewrite, AReaderBesideItReadsTheOldVaultWhole) {
  ScratchDir dir;
  writeFile("vault.khv", kOld);
  std::optional<VaultFile> reader = VaultFile::open("vault.khv");
  ASSERT_TRUE(reader);
  ASSERT_EQ(rewriteToNew().status, 0);
  std::string bytes(reader->length(), '\0');
  ASSERT_EQ(reader->readAt(0, bytes.data(), bytes.size()), kOld.size());
  EXPECT_EQ(bytes, kOld);
  EXPECT_EQ(readVaultFraming(*reader).imports.size(), 2u);
}

// A vault reached through a symbolic link: the file it names is replaced
// and the link stays; a link planted at the temporary's name is removed,
// never followed.
TEST(VaultRewrite, ReplacesTheFileALinkNamesAndNeverFollowsALinkAtTheTemporary) {
  ScratchDir dir;
  fs::create_directory("real");
  writeFile("real/vault.khv", kOld);
  writeFile("victim", "not to be touched");
  fs::create_symlink("real/vault.khv", "link.khv");
  fs::create_symlink("../victim", "real/vault.khv.rewrite");
  setenv("KEYHOLD_VAULT", "link.khv", 1);
  const Outcome outcome = rewriteToNew();
  unsetenv("KEYHOLD_VAULT");
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(fs::is_symlink("link.khv"));
  EXPECT_TRUE(readFile("real/vault.khv") == kNew);
  EXPECT_EQ(readFile("victim"), "not to be touched");
  EXPECT_FALSE(fs::exists(fs::symlink_status("real/vault.khv.rewrite")));
  EXPECT_FALSE(fs::exists(fs::symlink_status("link.khv.rewrite")));
}

namespace {

using Lines = std::vector<std::pair<std::string, std::string>>;

// An encrypted vault's own lines, as init writes them (a salt of its own each time).
std::string newEncryptedVault() {
  writeFile("pass", "rewrite passphrase\n");
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = (fs::current_path() / "pass").string();
  std::ostringstream ignored;
  fs::remove("vault.khv");
  EXPECT_EQ(initVault(true, std::nullopt, Console{ignored, ignored}, passphrases), CommandResult::Completed);
  std::string bytes = readFile("vault.khv");
  fs::remove("vault.khv");
  return bytes;
}

Lines linesOf(const std::string& vault) {
  MemoryVault memory(vault);
  return readVaultFraming(memory).vaultLines;
}

vault_crypto::Salt saltOf(const Lines& lines) { return parseVaultKeyLines(lines).value().params.salt; }

vault_crypto::ChainLink link(unsigned char fill) {
  vault_crypto::ChainLink made{};
  made.fill(fill);
  return made;
}

const char* const kReplaced = "este vault foi substituido em ";

}  // namespace

// Under a new salt (a new passphrase): the old salt's record says it was
// replaced, and a copy of the old vault put back is named so wherever a
// cut-back vault is; the new vault opens without a word.
TEST(VaultRewrite, AnOldCopyPutBackAfterANewSaltIsNamedReplaced) {
  ScratchDir dir;
  const std::string before = newEncryptedVault();
  const std::string after = newEncryptedVault();
  writeFile("vault.khv", before);
  const Outcome outcome = rewriteWith([&](RewriteOutput& output) {
    output.append(after);
    return RewrittenVault{linesOf(after), {}};
  });
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  ASSERT_EQ(readFile("vault.khv"), after);
  EXPECT_EQ(testing_support::keyholdWithPassFile({"list"}).err, "");

  writeFile("vault.khv", before);
  const auto listed = testing_support::keyholdWithPassFile({"list"});
  EXPECT_EQ(testing_support::linesOf(listed.err).size(), 1u) << listed.err;
  EXPECT_NE(listed.err.find(kReplaced), std::string::npos) << listed.err;
  const auto verified = testing_support::keyholdWithPassFile({"verify"});
  EXPECT_EQ(verified.status, 1);
  EXPECT_NE((verified.out + verified.err).find(kReplaced), std::string::npos) << verified.out << verified.err;
  // Rewriting the old copy would make it current: refused.
  const Outcome again = rewriteToNew();
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find(kReplaced), std::string::npos) << again.err;
  EXPECT_EQ(readFile("vault.khv"), before);
}

// Under the same salt: the record is set to the new chain exactly (even
// back), and remembers the links taken off it, also after later imports.
TEST(VaultRewrite, TheRecordFollowsTheNewChainAndRemembersReplacedLinks) {
  ScratchDir dir;
  const Lines lines = linesOf(newEncryptedVault());
  const vault_crypto::Salt salt = saltOf(lines);
  ASSERT_TRUE(VaultWatch(salt, lines).moveForward(3, link(3)));
  const StoredChain old{link(1), link(2), link(3)};
  const StoredChain rewritten{link(1), link(9)};
  EXPECT_TRUE(followRewrite("vault.khv", lines, old, lines, rewritten).empty());
  VaultRecord record;
  ASSERT_EQ(VaultRecordFile(salt).read(record), VaultRecordFile::Read::Found);
  EXPECT_EQ(record.chain.imports, 2u);
  EXPECT_TRUE(vault_crypto::sameLink(record.chain.last, link(9)));

  ASSERT_TRUE(VaultWatch(salt, lines).moveForward(3, link(4)));  // a later import
  const struct {
    StoredChain chain;
    bool replaced;
  } cases[] = {
      {old, true},                                // the old copy
      {{link(1), link(2)}, true},                 // the old copy, cut
      {{link(1), link(9), link(4)}, false},        // the vault as it is now
      {{link(1), link(9)}, false},                // cut back: a rollback, not a replaced copy
  };
  for (const auto& each : cases) {
    const std::optional<std::string> problem = VaultWatch(salt, lines).rollbackFound(each.chain);
    EXPECT_EQ(problem && problem->starts_with(kReplaced), each.replaced) << problem.value_or("none");
  }
}

// A plaintext vault that becomes encrypted: its record is made, and the
// path is noted, so a plaintext file put back there is refused.
TEST(VaultRewrite, APlainVaultThatBecomesEncryptedGetsItsRecordAndPathNote) {
  ScratchDir dir;
  const std::string encrypted = newEncryptedVault();
  testing_support::forgetVaultRecords();  // only the rewrite may note the path
  const Lines lines = linesOf(encrypted);
  writeFile("vault.khv", kOld);
  const Outcome outcome = rewriteWith([&](RewriteOutput& output) {
    output.append(encrypted);
    return RewrittenVault{lines, {link(5)}};
  });
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  VaultRecord record;
  ASSERT_EQ(VaultRecordFile(saltOf(lines)).read(record), VaultRecordFile::Read::Found);
  EXPECT_EQ(record.chain.imports, 1u);
  EXPECT_TRUE(downgradeRefusal("vault.khv").has_value());
}

// The record never locks the keys away: one that cannot be written is a
// warning, and the rewrite stands.
TEST(VaultRewrite, ARecordThatCannotBeWrittenIsAWarning) {
  ScratchDir dir;
  const std::string before = newEncryptedVault();
  const std::string after = newEncryptedVault();
  writeFile("vault.khv", before);
  writeFile("not-a-directory", "");
  const std::string previous = std::getenv("XDG_STATE_HOME");
  setenv("XDG_STATE_HOME", (fs::current_path() / "not-a-directory").c_str(), 1);
  const Outcome outcome = rewriteWith([&](RewriteOutput& output) {
    output.append(after);
    return RewrittenVault{linesOf(after), {link(1)}};
  });
  setenv("XDG_STATE_HOME", previous.c_str(), 1);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_TRUE(readFile("vault.khv") == after);
  EXPECT_NE(outcome.err.find("[Keyhold] Aviso: "), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("nao acompanhou a regravacao"), std::string::npos) << outcome.err;
}
