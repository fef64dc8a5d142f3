// Every file-system call of an import, an extract and a list, failed in
// turn through the seam: the command must say so (status 1, no success
// line), and the vault and the restore directory must be as they were.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <sstream>
#include <string>

#include "faulty_file_system.hpp"
#include "ops/directory_import.hpp"
#include "ops/import_restore.hpp"
#include "ops/vault_extract.hpp"
#include "ops/vault_init.hpp"
#include "ops/vault_list.hpp"
#include "ops/vault_merge.hpp"
#include "test_support.hpp"
#include "walk_support.hpp"
#include "vault/commit_signals.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::FaultyFileSystem;
using testing_support::importKeys;
using testing_support::makeKeys;
using testing_support::Outcome;
using testing_support::randomBytes;
using testing_support::run;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// What every failed import says: status 1, no summary, one error line.
void expectImportFailed(const Outcome& outcome) {
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.out, Not(HasSubstr("Total bytes armazenados")));
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

TEST(FaultWalk, AnImportFailingAtAnyCallLeavesTheVaultAsItWas) {
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd;
  for (const bool vaultExists : {true, false}) {
    SCOPED_TRACE(vaultExists ? "existing vault" : "no vault yet");
    ScratchDir dir;
    makeKeys();
    auto reset = [&] {
      if (vaultExists) writeFile("vault.khv", earlier);
      else fs::remove("vault.khv");
    };
    reset();
    FaultyFileSystem counting;
    ASSERT_EQ(importKeys(counting).status, 0);
    const long calls = counting.calls;
    ASSERT_GT(calls, 15);

    for (long failAt = 1; failAt <= calls; ++failAt) {
      reset();
      FaultyFileSystem faulty;
      faulty.failAt = failAt;
      const Outcome outcome = importKeys(faulty);
      SCOPED_TRACE("failing call " + std::to_string(failAt) + ": " + faulty.log.at(failAt - 1));
      expectImportFailed(outcome);
      if (vaultExists) {
        EXPECT_EQ(readFile("vault.khv"), earlier);
      } else if (faulty.log.at(failAt - 1) == "flock") {
        // Not locked, a new vault may already be another writer's: it stays, empty.
        EXPECT_EQ(readFile("vault.khv"), "");
      } else {
        EXPECT_FALSE(fs::exists("vault.khv"));
      }
    }
  }
}

// A merge reads the other vault through, then writes as an import does:
// whichever call fails, this vault stays as it was and the other is never
// written.
TEST(FaultWalk, AMergeFailingAtAnyCallLeavesTheVaultAsItWas) {
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd;
  const std::string other = fixtures::blockHead("t1", "o1") + fixtures::entry("a.key", randomBytes(300000)) +
                            fixtures::entry("b.key", "b") + fixtures::kBlockEnd + fixtures::blockHead("t2", "o2") +
                            fixtures::entry("c.key", "c") + fixtures::kBlockEnd;
  const auto merge = [](vault_fs::FileSystem& fileSystem) {
    return run([](std::ostream& out, std::ostream& err) { return mergeVault("other.khv", MergeChannels{out, err}); },
               fileSystem);
  };
  for (const bool vaultExists : {true, false}) {
    SCOPED_TRACE(vaultExists ? "existing vault" : "no vault yet");
    ScratchDir dir;
    writeFile("other.khv", other);
    auto reset = [&] {
      if (vaultExists) writeFile("vault.khv", earlier);
      else fs::remove("vault.khv");
    };
    reset();
    FaultyFileSystem counting;
    ASSERT_EQ(merge(counting).status, 0);
    const long calls = counting.calls;
    ASSERT_GT(calls, 15);

    for (long failAt = 1; failAt <= calls; ++failAt) {
      reset();
      FaultyFileSystem faulty;
      faulty.failAt = failAt;
      const Outcome outcome = merge(faulty);
      SCOPED_TRACE("failing call " + std::to_string(failAt) + ": " + faulty.log.at(failAt - 1));
      expectImportFailed(outcome);
      EXPECT_EQ(outcome.out, "");
      EXPECT_TRUE(readFile("other.khv") == other);
      if (vaultExists) {
        EXPECT_EQ(readFile("vault.khv"), earlier);
      } else if (faulty.log.at(failAt - 1) == "flock") {
        EXPECT_EQ(readFile("vault.khv"), "");
      } else {
        EXPECT_FALSE(fs::exists("vault.khv"));
      }
    }
  }
}

// Into an encrypted vault the files are sealed on worker threads as they
// are written, and a CRC that does not fit its place cuts an entry back:
// whichever call fails, on whichever thread, the vault stays as it was.
TEST(FaultWalk, AnEncryptedImportFailingAtAnyCallLeavesTheVaultAsItWas) {
  ScratchDir dir;
  makeKeys();
  writeFile("pass", "walk passphrase\n");
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = (fs::current_path() / "pass").string();
  std::ostringstream ignored;
  ASSERT_EQ(initVault(true, std::nullopt, Console{ignored, ignored, false, false}, passphrases), CommandResult::Completed);
  const std::string empty = readFile("vault.khv");
  // How many calls an import makes varies: threads take turns in any
  // order, and an entry sealed again makes more. The walk ends at the first
  // run that makes fewer calls than the one it was to fail.
  long failAt = 1;
  for (;; ++failAt) {
    writeFile("vault.khv", empty);
    testing_support::forgetVaultRecords();  // a run whose record failed keeps its import, and may have moved it
    FaultyFileSystem faulty;
    faulty.failAt = failAt;
    const Outcome outcome = importKeys(faulty, &passphrases);
    if (faulty.calls < failAt) {
      // No warning: a failed run left this machine's record no further on than the vault.
      EXPECT_EQ(outcome.status, 0) << outcome.err;
      EXPECT_EQ(outcome.err, "");
      break;
    }
    SCOPED_TRACE("failing call " + std::to_string(failAt) + ": " + faulty.log.at(failAt - 1));
    if (outcome.status == 0) {
      // Only this machine's record may fail without failing the import:
      // the import stands, and the user is told the record is the loss.
      EXPECT_THAT(outcome.err, HasSubstr("registro")) << "a failure was passed over in silence";
      EXPECT_THAT(outcome.out, HasSubstr("Total bytes armazenados"));
      EXPECT_FALSE(readFile("vault.khv") == empty) << "an acknowledged import is missing";
      continue;
    }
    expectImportFailed(outcome);
    EXPECT_TRUE(readFile("vault.khv") == empty) << "the vault changed";  // megabytes: not printed
  }
  EXPECT_GT(failAt, 15);
}

// A sync that fails for any reason, EINVAL and EROFS too, is not a
// commit: the import is rolled back.
TEST(FaultWalk, EverySyncFailureFailsTheImport) {
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd;
  ScratchDir dir;
  makeKeys();
  for (const int errorNumber : {EINVAL, EROFS, EIO}) {
    SCOPED_TRACE(errorNumber);
    writeFile("vault.khv", earlier);
    FaultyFileSystem faulty;
    faulty.failWhen = [&](const std::string& call) { return call == "fsync" ? errorNumber : 0; };
    const Outcome outcome = importKeys(faulty);
    expectImportFailed(outcome);
    EXPECT_THAT(outcome.err, HasSubstr(std::generic_category().message(errorNumber)));
    EXPECT_TRUE(readFile("vault.khv") == earlier) << "the vault changed";
  }
}

// A signal (SIGINT, SIGTERM, SIGHUP) noted at any call of an import, as
// the handler notes it: either the import is rolled back (the vault as it
// was, no summary) or, noted after the commit, it is whole with its summary.
// Before the commit a signal really ends the process with nothing written.
struct SignalRun {
  int signalNumber;
  bool interrupted = false;
  bool completed = false;
};

SignalRun importNotingSignalAt(long noteAt, int signalNumber, const vault_crypto::PassphraseSources* passphrases,
                               const std::string& earlier, bool newVault) {
  testing_support::forgetVaultRecords();  // each run starts from `earlier` anew
  FaultyFileSystem noting;
  long seen = 0;
  std::mutex mutex;
  noting.failWhen = [&](const std::string&) {
    std::lock_guard<std::mutex> lock(mutex);
    if (++seen == noteAt) commit_signals::note(signalNumber);
    return 0;
  };
  const Outcome outcome = importKeys(noting, passphrases);
  SignalRun run{signalNumber};
  run.interrupted = commit_signals::noted() == signalNumber;
  commit_signals::forget();
  SCOPED_TRACE("signal at call " + std::to_string(noteAt) + " of " + std::to_string(noting.calls) + ": " +
               (noteAt <= noting.calls ? noting.log.at(noteAt - 1) : "none"));
  if (outcome.status == 0) {
    run.completed = true;
    EXPECT_THAT(outcome.out, HasSubstr("Total bytes armazenados"));
    const std::string vault = readFile("vault.khv");
    EXPECT_TRUE(vault.starts_with(earlier) && vault.size() > earlier.size() + (3 << 20)) << "not whole";
    EXPECT_TRUE(vault.ends_with("#ENTRY_END\n\n"));
  } else {
    EXPECT_EQ(outcome.err, "Erro: importacao interrompida pelo sinal " + std::to_string(signalNumber) + "\n");
    EXPECT_EQ(outcome.out, "");
    if (newVault) EXPECT_FALSE(fs::exists("vault.khv"));
    else EXPECT_TRUE(readFile("vault.khv") == earlier) << "the vault changed";
  }
  return run;
}

TEST(SignalWalk, ASignalAtAnyCallRollsTheImportBackOrFindsItCommitted) {
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd;
  ScratchDir dir;
  makeKeys();
  for (const bool newVault : {false, true}) {
    SCOPED_TRACE(newVault ? "no vault yet" : "existing vault");
    int rolledBack = 0, committed = 0;
    for (long noteAt = 1;; ++noteAt) {
      if (newVault) fs::remove("vault.khv");
      else writeFile("vault.khv", earlier);
      const int signals[] = {SIGINT, SIGTERM, SIGHUP};
      const SignalRun run = importNotingSignalAt(noteAt, signals[noteAt % 3], nullptr, newVault ? "" : earlier, newVault);
      if (!run.interrupted) break;  // past the last call
      (run.completed ? committed : rolledBack) += 1;
    }
    EXPECT_GT(rolledBack, 15);
    EXPECT_EQ(committed, 0);  // every call of the seam comes before the commit's last look
  }
}

TEST(SignalWalk, AnEncryptedImportRollsBackAtAnyCall) {
  ScratchDir dir;
  makeKeys();
  writeFile("pass", "walk passphrase\n");
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = (fs::current_path() / "pass").string();
  std::ostringstream ignored;
  ASSERT_EQ(initVault(true, std::nullopt, Console{ignored, ignored, false, false}, passphrases), CommandResult::Completed);
  const std::string empty = readFile("vault.khv");
  int rolledBack = 0;
  // Every other call: sealing makes many, and neighbours fail alike.
  for (long noteAt = 1;; noteAt += 2) {
    writeFile("vault.khv", empty);
    const SignalRun run = importNotingSignalAt(noteAt, SIGTERM, &passphrases, empty, false);
    if (!run.interrupted) break;
    if (!run.completed) ++rolledBack;
  }
  EXPECT_GT(rolledBack, 15);
}

TEST(FaultWalk, AnExtractFailingAtAnyCallWritesNothing) {
  initCrcTable();
  const std::string key = randomBytes(3 << 20);
  const std::string vault = fixtures::blockHead() + fixtures::entry("k", key) + fixtures::kBlockEnd;
  // Into a new restore/, and over an old copy that must then stay.
  for (const bool oldCopy : {false, true}) {
    SCOPED_TRACE(oldCopy ? "over an old copy" : "no restore directory");
    ScratchDir dir;
    writeFile("vault.khv", vault);
    auto reset = [&] {
      fs::remove_all("restore");
      if (oldCopy) {
        fs::create_directory("restore");
        writeFile("restore/k", "old copy");
      }
    };
    reset();
    auto extract = [](vault_fs::FileSystem& fileSystem) {
      return run([](std::ostream& out, std::ostream& err) { return extractFromVault("k", out, err); }, fileSystem);
    };
    FaultyFileSystem counting;
    ASSERT_EQ(extract(counting).status, 0);
    ASSERT_EQ(readFile("restore/k"), key);
    const long calls = counting.calls;

    for (long failAt = 1; failAt <= calls; ++failAt) {
      reset();
      FaultyFileSystem faulty;
      faulty.failAt = failAt;
      const Outcome outcome = extract(faulty);
      SCOPED_TRACE("failing call " + std::to_string(failAt) + ": " + faulty.log.at(failAt - 1));
      EXPECT_EQ(outcome.status, 1);
      EXPECT_EQ(outcome.out, "");
      EXPECT_THAT(outcome.err, HasSubstr("Input/output error"));
      EXPECT_THAT(outcome.err, Not(HasSubstr("nao encontrado")));
      // No partial copy and no temporary file: restore/ holds the old copy,
      // or the whole new one when only a final directory sync failed (of
      // restore/, and of its parent when restore/ is new).
      const bool lastSync = failAt > calls - (oldCopy ? 3 : 6);
      if (fs::exists("restore")) {
        for (const auto& item : fs::directory_iterator("restore")) EXPECT_EQ(item.path().filename(), "k");
        if (fs::exists("restore/k")) {
          const std::string now = readFile("restore/k");
          EXPECT_TRUE(now == (oldCopy ? "old copy" : "") || (lastSync && now == key));
        }
      }
      if (!lastSync) {
        if (oldCopy) {
          EXPECT_EQ(readFile("restore/k"), "old copy");
        } else {
          EXPECT_FALSE(fs::exists("restore"));
        }
      }
      EXPECT_EQ(readFile("vault.khv"), vault);
    }
  }
}

// A restore of many files syncs them with one sync of their file system.
// Where that is refused (a kernel that would not report write-back
// failures) or fails, each file is synced alone, and only a file whose own
// sync failed is lost.
TEST(FaultWalk, ARestoreWhoseWholeSyncFailsSyncsEachFileAlone) {
  initCrcTable();
  std::string vault = fixtures::blockHead();
  constexpr int kFiles = 40;
  for (int i = 0; i < kFiles; ++i) vault += fixtures::entry("k" + std::to_string(i), "key " + std::to_string(i));
  vault += fixtures::kBlockEnd;
  for (const int refusal : {ENOSYS, EIO}) {
    SCOPED_TRACE(std::strerror(refusal));
    ScratchDir dir;
    writeFile("vault.khv", vault);
    FaultyFileSystem faulty;
    int fileSyncs = 0;
    faulty.failWhen = [&](const std::string& call) {
      if (call == "syncfs") return refusal;
      return call == "fsync" && ++fileSyncs == 2 ? EIO : 0;  // k1's own sync
    };
    const Outcome outcome = run(
        [](std::ostream& out, std::ostream& err) {
          return restoreImport(ImportChoice{ImportChoice::Kind::Number, 1}, "out", Console{out, err});
        },
        faulty);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.err, "[Keyhold] Falha ao restaurar k1: Erro ao gravar out/k1: Input/output error\n");
    EXPECT_THAT(outcome.out, HasSubstr("39 de 40 arquivos restaurados em out\n"));
    EXPECT_THAT(faulty.log, testing::Contains("syncfs"));
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "out/k" + std::to_string(i);
      if (i == 1) EXPECT_FALSE(fs::exists(name));
      else EXPECT_EQ(readFile(name), "key " + std::to_string(i));
    }
  }
}

// The system's syncfs is used only where it is known to sync everything: on
// any other file system (a pipe's, here) it is refused, never taken as done.
TEST(FileSystemSeam, SyncfsIsRefusedWhereItMayNotSyncWhole) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  errno = 0;
  EXPECT_EQ(vault_fs::posixFileSystem().syncfs(ends[1]), -1);
  EXPECT_EQ(errno, ENOSYS);
  ::close(ends[0]);
  ::close(ends[1]);
}

TEST(FaultWalk, AListFailingAtAnyCallIsAnErrorNotAShortList) {
  const std::string vault = fixtures::blockHead("t1", "o1") + fixtures::entry("a", randomBytes(200000)) +
                            fixtures::kBlockEnd + fixtures::blockHead("t2", "o2") + fixtures::entry("b", "b") +
                            fixtures::kBlockEnd;
  ScratchDir dir;
  writeFile("vault.khv", vault);
  auto list = [](vault_fs::FileSystem& fileSystem) {
    return run([](std::ostream& out, std::ostream& err) { return listVault(out, err); }, fileSystem);
  };
  FaultyFileSystem counting;
  ASSERT_EQ(list(counting).out, "t1 | o1\nt2 | o2\n");
  for (long failAt = 1; failAt <= counting.calls; ++failAt) {
    FaultyFileSystem faulty;
    faulty.failAt = failAt;
    const Outcome outcome = list(faulty);
    SCOPED_TRACE("failing call " + std::to_string(failAt) + ": " + faulty.log.at(failAt - 1));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_THAT(outcome.err, HasSubstr("vault.khv: Input/output error"));
  }
}

// A file that changes between its checksum and its copy must fail the
// import, never be stored under a checksum its bytes do not match.
TEST(FaultWalk, AFileChangedBetweenChecksumAndCopyFailsTheImport) {
  ScratchDir dir;
  makeKeys();
  const std::string earlier = fixtures::blockHead() + fixtures::kBlockEnd;
  writeFile("vault.khv", earlier);
  FaultyFileSystem changing;
  int reads = 0;
  changing.afterRead = [&](int, char* buffer, ssize_t) {
    // The first read is the plan's checksum of the first file; a later one is its copy.
    if (++reads == 5) buffer[0] ^= 1;
  };
  const Outcome outcome = importKeys(changing);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_THAT(outcome.err, HasSubstr("mudou durante a importacao"));
  EXPECT_EQ(readFile("vault.khv"), earlier);
}

}  // namespace
