// The power lost at every file-system call of an import and of a restore,
// and once more just after the command returned, with the unsynced bytes
// dropped or half kept: an import whose summary was printed reads back
// whole, the vault holds honest imports and at most one torn tail, and a
// restored file is absent or whole, never partial, never under a temporary
// name.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "crash_file_system.hpp"
#include "ops/file_bytes.hpp"
#include "ops/key_commands.hpp"
#include "ops/import_authentication.hpp"
#include "ops/vault_check.hpp"
#include "ops/vault_record.hpp"
#include "ops/import_restore.hpp"
#include "ops/vault_encryption.hpp"
#include "ops/vault_extract.hpp"
#include "ops/vault_init.hpp"
#include "test_support.hpp"
#include "vault/vault_reader.hpp"
#include "vault_fixtures.hpp"
#include "walk_support.hpp"

namespace fs = std::filesystem;
using testing_support::CrashFileSystem;
using testing_support::importKeys;
using testing_support::makeKeys;
using testing_support::Outcome;
using testing_support::randomBytes;
using testing_support::readFile;
using testing_support::run;
using testing_support::ScratchDir;
using testing_support::writeFile;
using Loss = CrashFileSystem::Loss;
using Files = std::map<std::string, std::string>;  // name -> bytes

namespace {

// Small enough to walk quickly, large enough to be written straight out
// rather than gathered, and read in more than one piece.
constexpr std::size_t kLargeKeyBytes = 300 << 10;

// The walk's options beyond the command.
struct Walk {
  std::function<void()> reset;                                   // the starting files, as on disk
  std::function<Outcome(vault_fs::FileSystem&)> command;
  std::function<void(const Outcome&, bool finished, Loss)> check;  // finished: no call was lost
  bool refuseUnnamedFiles = false;
};

// Crashes the command at each of its calls in turn, then once after its
// last, each time with each kind of loss. Returns how many crash points
// were walked. Stops at the first point that fails, which says enough.
long walkCrashes(const Walk& walk) {
  const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
  const int failuresBefore = result.total_part_count();
  for (long crashAt = 1;; ++crashAt) {
    bool finished = true;
    for (const Loss loss : {Loss::DropUnsynced, Loss::KeepTornPrefix}) {
      walk.reset();
      CrashFileSystem crash(".");
      crash.crashAt = crashAt;
      crash.refuseUnnamedFiles = walk.refuseUnnamedFiles;
      const Outcome outcome = walk.command(crash);
      const bool ranThrough = crash.calls() < crashAt;
      finished = finished && ranThrough;
      const std::vector<std::string> log = crash.log();
      SCOPED_TRACE((ranThrough ? "crash after the last call" : "crash at call " + std::to_string(crashAt) + ": " +
                                                                  log.at(static_cast<std::size_t>(crashAt - 1))) +
                   (loss == Loss::DropUnsynced ? ", unsynced bytes dropped" : ", half kept") + "; out: " +
                   outcome.out + "; err: " + outcome.err);
      crash.applyCrash(loss);
      // With every call made, the command must have done its work: a walk
      // whose last run fails never looks at what an acknowledged run leaves.
      if (ranThrough) {
        EXPECT_EQ(outcome.status, 0) << "the run without a crash failed";
      }
      walk.check(outcome, ranThrough, loss);
      if (result.total_part_count() > failuresBefore) return crashAt;
    }
    if (finished) return crashAt;
  }
}

// What the reader finds in vault.khv after the crash.
struct VaultAfterCrash {
  bool exists = false;
  std::uint64_t length = 0;
  std::vector<VaultGroup> blocks;
  std::vector<VaultDamage> damage;
  std::vector<std::optional<Files>> contents;  // per block: every entry's bytes, when all read back whole
};

VaultAfterCrash readVault(const vault_crypto::VaultKey* key) {
  VaultAfterCrash state;
  std::optional<VaultFile> vault = VaultFile::open();
  if (!vault) return state;
  state.exists = true;
  state.length = vault->length();
  VaultFraming framing = readVaultFraming(*vault);
  state.blocks = std::move(framing.imports);
  state.damage = std::move(framing.damage);
  // Sealed data opens only where its import chains from: the chain as read.
  std::optional<ImportChain> chain;
  std::vector<ImportAuthenticity> walked;
  if (key != nullptr) {
    chain.emplace(*key, framing.vaultLines);
    walked = chain->walk(*vault, state.blocks);
  }
  for (std::size_t b = 0; b < state.blocks.size(); ++b) {
    const VaultGroup& block = state.blocks[b];
    Files files;
    // A sealed import counts only when its authenticator holds.
    bool whole = key == nullptr || walked[b].status == Authenticity::Authentic;
    const EntryOpening opening = key == nullptr ? EntryOpening{} : EntryOpening{key, &walked[b].chainsFrom};
    for (const VaultEntry& entry : block.entries) {
      std::string bytes;
      const EntryCheck check = streamFileBytes(*vault, entry, entry.size, opening,
                                               [&](std::string_view chunk) { bytes.append(chunk); });
      whole = whole && check.status == EntryCheck::Status::Ok && files.emplace(entry.file, bytes).second;
    }
    state.contents.push_back(whole ? std::optional<Files>(files) : std::nullopt);
  }
  return state;
}

// The vault after a crash during an import of `added` into a vault holding
// the imports `earlier`: those intact, then the new import whole or not
// there, or torn off at the end (only when unsynced bytes may stay). A
// printed summary means the new import is there, whole.
void expectHonestVault(const std::vector<Files>& earlier, const Files& added, const Outcome& outcome, Loss loss,
                       const vault_crypto::VaultKey* key = nullptr) {
  const VaultAfterCrash state = readVault(key);
  const bool summary = outcome.out.find("Total bytes armazenados") != std::string::npos;
  if (!state.exists) {
    EXPECT_TRUE(earlier.empty()) << "the vault is gone";
    EXPECT_FALSE(summary) << "the summary was printed, but the vault is gone";
    return;
  }
  ASSERT_GE(state.blocks.size(), earlier.size());
  ASSERT_LE(state.blocks.size(), earlier.size() + 1);
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    EXPECT_TRUE(state.blocks[i].closed);
    EXPECT_EQ(state.contents[i], earlier[i]) << "import " << i + 1 << " does not read back as it was";
  }
  const bool added_there = state.blocks.size() > earlier.size();
  const bool torn = added_there && !state.blocks.back().closed;
  if (added_there && !torn) {
    EXPECT_EQ(state.contents.back(), added) << "the new import is closed but not whole";
  }
  if (summary) {
    EXPECT_TRUE(added_there && !torn) << "the summary was printed, but the import is not whole";
  }
  // At most one torn tail: every damaged range runs to the vault's end.
  for (const VaultDamage& damage : state.damage) {
    EXPECT_EQ(damage.offset + damage.length, state.length) << describeDamage(damage);
  }
  if (loss == Loss::DropUnsynced) {
    EXPECT_FALSE(torn) << "only synced bytes are left, yet the import is torn";
    EXPECT_TRUE(state.damage.empty());
  }
}

Files keyFiles() {
  Files files;
  for (const auto& item : fs::directory_iterator("keys"))
    files[item.path().filename().string()] = readFile(item.path());
  return files;
}

TEST(CrashWalk, APlainImportLeavesHonestImportsAndAtMostATornTail) {
  const Files earlier = {{"old.key", "old bytes"}};
  const std::string earlierVault = fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd;
  for (const bool vaultExists : {true, false}) {
    SCOPED_TRACE(vaultExists ? "a vault with one import" : "no vault yet");
    ScratchDir dir;
    makeKeys(kLargeKeyBytes);
    const Files added = keyFiles();
    const long points = walkCrashes(Walk{
        [&] {
          if (vaultExists) writeFile("vault.khv", earlierVault);
          else fs::remove("vault.khv");
        },
        [](vault_fs::FileSystem& fileSystem) { return importKeys(fileSystem); },
        [&](const Outcome& outcome, bool, Loss loss) {
          expectHonestVault(vaultExists ? std::vector<Files>{earlier} : std::vector<Files>{}, added, outcome, loss);
        }});
    EXPECT_GT(points, 20);
    RecordProperty(vaultExists ? "plain_import_crash_points" : "new_vault_import_crash_points", static_cast<int>(points));
  }
}

// Sealed on worker threads straight into room left in the vault, with the
// CRCs written into their places afterwards.
TEST(CrashWalk, AnEncryptedImportLeavesHonestImportsAndAtMostATornTail) {
  ScratchDir dir;
  // This machine's record of the vault inside the walked tree, so a crash
  // reaches it too.
  setenv("XDG_STATE_HOME", (fs::current_path() / "state").c_str(), 1);
  writeFile("pass", "walk passphrase\n");
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = (fs::current_path() / "pass").string();
  std::ostringstream ignored;
  ASSERT_EQ(initVault(true, std::nullopt, Console{ignored, ignored, false, false}, passphrases), CommandResult::Completed);
  fs::create_directory("keys");
  writeFile("keys/first.prv", "the first import's key");
  ASSERT_EQ(importKeys(vault_fs::posixFileSystem(), &passphrases).status, 0);
  const Files earlier = keyFiles();
  const std::string earlierVault = readFile("vault.khv");
  fs::remove_all("keys");
  makeKeys(kLargeKeyBytes);
  const Files added = keyFiles();

  // The key, derived once: the vault's key lines never change.
  std::optional<VaultFile> vault = VaultFile::open();
  ASSERT_TRUE(vault);
  const std::optional<vault_crypto::VaultKey> key = unlockVault(readVaultKeyLines(*vault).value(), passphrases);
  const vault_crypto::Salt salt = readVaultKeyLines(*vault).value().params.salt;
  vault.reset();

  // This machine's record of the vault survives a crash whole, is never
  // ahead of the vault, and has moved on with an acknowledged import.
  auto expectRecordWhole = [&](const Outcome& outcome) {
    VaultRecord record;
    const VaultRecordFile::Read read = VaultRecordFile(salt).read(record);
    EXPECT_NE(read, VaultRecordFile::Read::Damaged) << "the record was torn";
    // An import the record could not follow stands, and its summary says so.
    if (outcome.status == 0 && outcome.out.find("O registro deste computador nao avancou") == std::string::npos) {
      EXPECT_EQ(read, VaultRecordFile::Read::Found) << "an acknowledged import left no record";
    }
    if (read != VaultRecordFile::Read::Found) return;
    std::optional<VaultFile> after = VaultFile::open();
    ASSERT_TRUE(after);
    EXPECT_EQ(rollbackProblem(record, storedChain(readVaultFraming(*after).imports)), std::nullopt)
        << "the record is ahead of the vault";
  };
  const long points = walkCrashes(Walk{
      [&] {
        writeFile("vault.khv", earlierVault);
        testing_support::forgetVaultRecords();
      },
      [&](vault_fs::FileSystem& fileSystem) { return importKeys(fileSystem, &passphrases); },
      [&](const Outcome& outcome, bool, Loss loss) {
        expectHonestVault({earlier}, added, outcome, loss, &*key);
        expectRecordWhole(outcome);
      }});
  EXPECT_GT(points, 20);
  RecordProperty("encrypted_import_crash_points", static_cast<int>(points));
}

// A temporary name (a named temporary file, or the name an unnamed one is
// linked under beside an old copy) may outlive a crash when the directory's
// new names reached the disk before the crash and its removal did not.
bool temporaryMayStay(const std::string& name, Loss loss) {
  return loss == Loss::KeepTornPrefix && name.rfind(".keyhold-restore-", 0) == 0;
}

// Every name in `directory` is one of `expected`, holding all of its bytes;
// all are there when the command said it was done.
void expectWholeOrAbsent(const std::string& directory, const Files& expected, bool allThere, Loss loss) {
  std::set<std::string> seen;
  if (fs::exists(directory)) {
    for (const auto& item : fs::directory_iterator(directory)) {
      const std::string name = item.path().filename().string();
      if (temporaryMayStay(name, loss)) continue;
      const auto wanted = expected.find(name);
      if (wanted == expected.end()) {
        ADD_FAILURE() << "a name that is no restored file: " << item.path();
        continue;
      }
      seen.insert(name);
      EXPECT_TRUE(readFile(item.path()) == wanted->second) << item.path() << " is not whole";
    }
  }
  if (allThere) {
    EXPECT_EQ(seen.size(), expected.size()) << "the command was done, but files are missing";
  }
}

std::string oneImportVault(const Files& files) {
  std::string vault = fixtures::blockHead();
  for (const auto& [name, bytes] : files) vault += fixtures::entry(name, bytes);
  return vault + fixtures::kBlockEnd;
}

// A few files are synced one by one; many, with one sync of the file system.
TEST(CrashWalk, ARestoredImportIsWholeOrAbsentFileByFile) {
  const Files few = {{"a.prv", randomBytes(kLargeKeyBytes)}, {"b.pub", "public half"}, {"empty", ""}};
  Files many = {{"empty", ""}};
  for (int i = 0; i < 39; ++i) many["k" + std::to_string(i)] = "key " + std::to_string(i);
  for (const auto& [stored, unnamed] : {std::pair{few, true}, {few, false}, {many, true}, {many, false}}) {
    SCOPED_TRACE(std::to_string(stored.size()) + " files, " +
                 (unnamed ? "unnamed temporary files" : "named temporary files"));
    ScratchDir dir;
    writeFile("vault.khv", oneImportVault(stored));
    const long points = walkCrashes(Walk{
        [] { fs::remove_all("out"); },
        [](vault_fs::FileSystem& fileSystem) {
          return run(
              [](std::ostream& out, std::ostream& err) {
                return restoreImport(ImportChoice{ImportChoice::Kind::Number, 1}, "out/sub", Console{out, err});
              },
              fileSystem);
        },
        [&](const Outcome& outcome, bool finished, Loss loss) {
          expectWholeOrAbsent("out/sub", stored, finished && outcome.status == 0, loss);
          if (fs::exists("out")) {
            for (const auto& item : fs::directory_iterator("out")) EXPECT_EQ(item.path().filename(), "sub");
          }
        },
        !unnamed});
    EXPECT_GT(points, 20);
    RecordProperty((unnamed ? "restore_crash_points_" : "restore_named_crash_points_") + std::to_string(stored.size()),
                   static_cast<int>(points));
  }
}

TEST(CrashWalk, AnExtractedFileIsTheOldCopyOrTheWholeNewOne) {
  const std::string key = randomBytes(kLargeKeyBytes);
  for (const bool unnamed : {true, false}) {
    for (const bool oldCopy : {false, true}) {
      SCOPED_TRACE(std::string(unnamed ? "unnamed" : "named") + " temporary files, " +
                   (oldCopy ? "over an old copy" : "no restore directory"));
      ScratchDir dir;
      writeFile("vault.khv", oneImportVault({{"k", key}}));
      const long points = walkCrashes(Walk{
          [&] {
            fs::remove_all("restore");
            if (oldCopy) {
              fs::create_directory("restore");
              writeFile("restore/k", "old copy");
            }
          },
          [](vault_fs::FileSystem& fileSystem) {
            return run([](std::ostream& out, std::ostream& err) { return extractFromVault("k", out, err); },
                       fileSystem);
          },
          [&](const Outcome& outcome, bool finished, Loss loss) {
            const bool done = finished && outcome.status == 0;
            if (oldCopy && !done) {
              // The old copy or the whole new one, and nothing beside it.
              std::vector<std::string> names;
              for (const auto& item : fs::directory_iterator("restore"))
                if (!temporaryMayStay(item.path().filename(), loss)) names.push_back(item.path().filename());
              EXPECT_THAT(names, testing::ElementsAre("k"));
              const std::string now = readFile("restore/k");
              EXPECT_TRUE(now == "old copy" || now == key) << "restore/k is partial";
            } else {
              expectWholeOrAbsent("restore", {{"k", key}}, done, loss);
            }
          },
          !unnamed});
      EXPECT_GT(points, 15);
      RecordProperty(std::string("extract_crash_points_") + (unnamed ? "unnamed_" : "named_") +
                         (oldCopy ? "over_old" : "new"),
                     static_cast<int>(points));
    }
  }
}

// An import that fails on an ordinary I/O error cuts the vault back, or
// removes the vault it created; the power lost after that must not bring
// the cut bytes or the removed vault back.
TEST(CrashWalk, AFailedImportStaysUndoneAfterACrash) {
  const std::string earlierVault = fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd;
  for (const bool vaultExists : {true, false}) {
    SCOPED_TRACE(vaultExists ? "a vault with one import" : "no vault yet");
    ScratchDir dir;
    makeKeys(kLargeKeyBytes);
    auto reset = [&] {
      if (vaultExists) writeFile("vault.khv", earlierVault);
      else fs::remove("vault.khv");
    };
    reset();
    CrashFileSystem counting(".");
    ASSERT_EQ(importKeys(counting).status, 0);
    const long calls = counting.calls();
    for (long failAt = 1; failAt <= calls; ++failAt) {
      for (const Loss loss : {Loss::DropUnsynced, Loss::KeepTornPrefix}) {
        reset();
        CrashFileSystem crash(".");
        crash.failAt = failAt;
        const Outcome outcome = importKeys(crash);
        const std::string failed = crash.log().at(failAt - 1);
        SCOPED_TRACE("failing call " + std::to_string(failAt) + ": " + failed +
                     (loss == Loss::DropUnsynced ? ", unsynced bytes dropped" : ", half kept"));
        ASSERT_EQ(outcome.status, 1);
        crash.applyCrash(loss);
        if (vaultExists) {
          ASSERT_TRUE(readFile("vault.khv") == earlierVault) << "the vault is not as it was";
        } else if (failed == "flock" && fs::exists("vault.khv")) {
          // Not locked, a new vault may already be another writer's: it stays, empty.
          ASSERT_EQ(readFile("vault.khv"), "");
        } else {
          ASSERT_FALSE(fs::exists("vault.khv")) << "the vault the import created came back";
        }
      }
    }
  }
}

// The power lost at every call of a real passwd: the vault is the old one,
// byte for byte, or the new one, whole, opened by the new passphrase alone.
// An acknowledged change is the new one. Nothing but the vault is left
// beside it once the next rewrite has taken the lock.
TEST(CrashWalk, ANewPassphraseLeavesTheOldVaultOrTheNewOneWhole) {
  ScratchDir dir;
  setenv("XDG_STATE_HOME", (fs::current_path() / "state").c_str(), 1);
  writeFile("old", "old walk passphrase\n");
  writeFile("new", "new walk passphrase\n");
  vault_crypto::PassphraseSources oldPass, newPass;
  oldPass.file = (fs::current_path() / "old").string();
  newPass.file = (fs::current_path() / "new").string();
  std::ostringstream ignored;
  ASSERT_EQ(initVault(true, std::nullopt, Console{ignored, ignored, false, false}, oldPass), CommandResult::Completed);
  // Small files: every crash point costs three key derivations, and the
  // rewrite's calls do not depend on the files' sizes.
  fs::create_directory("keys");
  writeFile("keys/kyber_client.prv", randomBytes(5000));
  writeFile("keys/empty.pub", "");
  ASSERT_EQ(importKeys(vault_fs::posixFileSystem(), &oldPass).status, 0);
  const Files files = keyFiles();
  fs::remove_all("keys");
  const std::string oldVault = readFile("vault.khv");

  // The vault as a key opens it: every file of its one import, whole.
  auto opensWith = [](const vault_crypto::PassphraseSources& sources) -> std::optional<Files> {
    std::optional<VaultFile> vault = VaultFile::open();
    if (!vault) return std::nullopt;
    try {
      const vault_crypto::VaultKey key = unlockVault(readVaultKeyLines(*vault).value(), sources);
      vault.reset();
      return readVault(&key).contents.at(0);
    } catch (const WrongPassphrase&) {
      return std::nullopt;
    }
  };
  auto reset = [&] {
    writeFile("vault.khv", oldVault);
    for (const auto& entry : fs::directory_iterator("."))
      if (entry.path().filename().string().starts_with("vault.khv.")) fs::remove(entry.path());
    testing_support::forgetVaultRecords();
  };
  auto passwd = [&](vault_fs::FileSystem& fileSystem) {
    return testing_support::run(
        [&](std::ostream& out, std::ostream& err) {
          return changePassphrase(Console{out, err, false, false}, oldPass, newPass);
        },
        fileSystem);
  };
  reset();
  CrashFileSystem counting(".");
  ASSERT_EQ(passwd(counting).status, 0);
  const long calls = counting.calls();
  ASSERT_EQ(opensWith(newPass), files);
  ASSERT_EQ(opensWith(oldPass), std::nullopt) << "the old passphrase opens the new vault";
  // Every crash point costs three key derivations: every tenth one, and
  // every one of the rewrite's last calls (the new file's writes, the
  // rename, the syncs, the records), where the old vault gives way to the new.
  long points = 0;
  for (long crashAt = 1; crashAt <= calls + 1; ++crashAt) {
    if (crashAt % 10 != 0 && crashAt < calls - 20) continue;
    ++points;
    for (const Loss loss : {Loss::DropUnsynced, Loss::KeepTornPrefix}) {
      reset();
      CrashFileSystem crash(".");
      crash.crashAt = crashAt;
      const Outcome outcome = passwd(crash);
      SCOPED_TRACE("crash at call " + std::to_string(crashAt) + " of " + std::to_string(calls) +
                   (crashAt <= calls ? ": " + crash.log().at(static_cast<std::size_t>(crashAt - 1)) : "") +
                   (loss == Loss::DropUnsynced ? ", unsynced bytes dropped" : ", half kept") + "; err: " +
                   outcome.err);
      crash.applyCrash(loss);
      if (readFile("vault.khv") == oldVault) {
        ASSERT_NE(outcome.status, 0) << "the change was acknowledged, but the vault is the old one";
        continue;
      }
      ASSERT_EQ(opensWith(newPass), files) << "the new vault is not whole";
    }
  }
  EXPECT_GT(points, 20);
  std::cout << "[ points   ] " << points << " of " << calls << " calls\n";
  RecordProperty("passwd_crash_points", static_cast<int>(points));
}

}  // namespace
