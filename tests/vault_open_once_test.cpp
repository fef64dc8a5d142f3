// Every command opens the vault once and reads it once: the open vault is
// shared by the plan, the unlock, the chain and the commit. Counted through
// the file-system seam on an encrypted vault of twenty imports.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>

#include "faulty_file_system.hpp"
#include "ops/directory_import.hpp"
#include "ops/import_choice.hpp"
#include "ops/import_restore.hpp"
#include "ops/vault_cat.hpp"
#include "ops/vault_init.hpp"
#include "ops/vault_list.hpp"
#include "ops/vault_verify.hpp"
#include "test_support.hpp"
#include "walk_support.hpp"

namespace fs = std::filesystem;
using testing_support::FaultyFileSystem;
using testing_support::Outcome;
using testing_support::run;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// What one command did to the vault file: the command's outcome, how many times the seam logged an
// open of vault.khv, and the total bytes the seam counted as read by offset, which here are the
// vault's bytes.
struct Counted {
  Outcome outcome;
  long opens = 0;           // of vault.khv
  std::uint64_t bytes = 0;  // read by offset: the vault's bytes
};

// Runs the command through a fresh FaultyFileSystem and reads both counts back from it afterwards:
// opens are the log lines equal to "open vault.khv", and bytes are the seam's preadBytes total for
// the whole run.
Counted counted(const std::function<CommandResult(std::ostream&, std::ostream&)>& command) {
  FaultyFileSystem counting;
  Counted result;
  result.outcome = run(command, counting);
  result.opens = std::count(counting.log.begin(), counting.log.end(), "open vault.khv");
  result.bytes = counting.preadBytes;
  return result;
}

// Twenty imports are made through the real file system, so only the counted commands below go
// through the seam.
TEST(VaultOpenOnce, EveryCommandOpensAnEncryptedVaultOnceAndAddReadsItOnce) {
  ScratchDir dir;
  writeFile("pass", "open once\n");
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = (fs::current_path() / "pass").string();
  std::ostringstream ignored;
  ASSERT_EQ(initVault(true, std::nullopt, Console{ignored, ignored, false, false}, passphrases), CommandResult::Completed);
  testing_support::NoAnswers answers;
  // The inner lambda copies the directory name because it outlives each loop iteration's string.
  // It takes answers and passphrases by reference, so both must outlive every command built here.
  const auto add = [&](const std::string& directory) {
    return [&, directory](std::ostream& out, std::ostream& err) {
      return importDirectory(directory, ImportChannels{out, err, answers, false, false, &passphrases});
    };
  };
  // Twenty-one directories are made, but only d0 to d19 are imported here. d20 is kept for the
  // counted add, and each key file gets its own name and size, from 200 to 220 bytes.
  for (int i = 0; i < 21; ++i) {
    const std::string directory = "d" + std::to_string(i);
    fs::create_directory(directory);
    writeFile(directory + "/k" + std::to_string(i) + ".key", std::string(200 + i, 'k'));
    writeFile(directory + "/notes.txt", "about key " + std::to_string(i) + "\n");
    if (i < 20) {
      ASSERT_EQ(run(add(directory), vault_fs::posixFileSystem()).status, 0);
    }
  }

  // The list command's byte count is the baseline for one pass over the vault.
  const Counted list = counted([](std::ostream& out, std::ostream& err) { return listVault(Console{out, err}); });
  ASSERT_EQ(list.outcome.status, 0) << list.outcome.err;
  const Counted added = counted(add("d20"));
  ASSERT_EQ(added.outcome.status, 0) << added.outcome.err;
  EXPECT_EQ(added.opens, 1);
  // The add may read at most a quarter more than list did. For example, if list read 40000 bytes,
  // the add may read up to 50000, so a second full read of the vault would fail this check.
  EXPECT_LE(added.bytes, list.bytes + list.bytes / 4) << "list read " << list.bytes;

  const struct {
    std::string name;
    std::function<CommandResult(std::ostream&, std::ostream&)> command;
  } readers[] = {
      {"cat --import last",
       [&](std::ostream& out, std::ostream& err) {
         return catStoredFile("k20.key", ImportChoice{ImportChoice::Kind::Last, 0}, Console{out, err}, &passphrases);
       }},
      {"restore last",
       [&](std::ostream& out, std::ostream& err) {
         return restoreImport(ImportChoice{ImportChoice::Kind::Last, 0}, "restored", Console{out, err}, &passphrases);
       }},
      {"verify --authenticate",
       [&](std::ostream& out, std::ostream& err) {
         return verifyVault(Console{out, err}, VerifyOptions{true, &passphrases, false});
       }},
  };
  // Each reader must succeed and open vault.khv exactly once; the bytes they read are not checked.
  for (const auto& reader : readers) {
    SCOPED_TRACE(reader.name);
    const Counted read = counted(reader.command);
    EXPECT_EQ(read.outcome.status, 0) << read.outcome.err;
    EXPECT_EQ(read.opens, 1);
  }
}

}  // namespace
