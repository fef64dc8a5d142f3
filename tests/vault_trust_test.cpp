// Trust around the chain of an encrypted vault, tried as someone who can
// write vault.khv but lacks the passphrase would, and beside other commands:
// a forged newer copy is never passed over in silence, one altered import
// stays one problem, a rollback is seen by every command without the
// passphrase, and this machine's record never locks the keys away.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "faulty_file_system.hpp"
#include "ops/directory_import.hpp"
#include "ops/vault_verify.hpp"
#include "test_support.hpp"
#include "walk_support.hpp"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

RunResult keyhold(const std::vector<std::string>& args, bool withPassphrase = true,
                  const std::vector<std::string>& environment = {}) {
  return testing_support::keyholdWithPassFile(args, withPassphrase, environment);
}

std::size_t lines(const std::string& text) { return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')); }

// Where the `n`th import (from 1) begins.
std::size_t importAt(const std::string& vault, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) at = vault.find("#ENTRY_BEGIN\n", i == 0 ? 0 : at + 1);
  return at;
}

// The value of import `n`'s authenticator line: where it starts, and how long.
std::pair<std::size_t, std::size_t> authenticatorOf(const std::string& vault, int n) {
  const std::size_t line = vault.find("import_auth=", importAt(vault, n)) + std::string("import_auth=").size();
  return {line, vault.find('\n', line) - line};
}

std::string withAuthenticator(std::string vault, int n, const std::string& value) {
  const auto [at, length] = authenticatorOf(vault, n);
  return vault.replace(at, length, value);
}

// Three imports: a.key and b.pub, then a.key rotated, then c.key.
class VaultTrust : public testing::Test {
 protected:
  void SetUp() override {
    writeFile("pass", "a passphrase no one else knows\n");
    for (const char* d : {"d1", "d2", "d3", "d4"}) fs::create_directory(d);
    writeFile("d1/a.key", kOld);
    writeFile("d1/b.pub", "public bytes\n");
    writeFile("d2/a.key", kNew);
    writeFile("d3/c.key", kC);
    writeFile("d4/d.key", "a fourth key\n");
    ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
    for (const char* d : {"d1", "d2", "d3"}) ASSERT_EQ(keyhold({"add", d}).status, 0);
    sound_ = readFile("vault.khv");
  }

  // This machine's record of the vault (the only file of the state directory).
  fs::path recordPath() const {
    for (const auto& entry : fs::directory_iterator(fs::path(std::getenv("XDG_STATE_HOME")) / "keyhold"))
      if (entry.is_regular_file()) return entry.path();
    return {};
  }

  const std::string kOld = "the old key bytes\n";
  const std::string kNew = "the rotated key bytes\n";
  const std::string kC = "an untouched key\n";
  ScratchDir dir_;
  std::string sound_;
};

TEST_F(VaultTrust, AForgedNewerCopyIsNamedAndOnlyTheAuthenticCopyIsServed) {
  std::string forged = sound_;
  const std::size_t digit = authenticatorOf(forged, 2).first + 10;
  forged[digit] = forged[digit] == '0' ? '1' : '0';
  writeFile("vault.khv", forged);

  const RunResult cat = keyhold({"cat", "a.key"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out, kOld);
  EXPECT_THAT(cat.err, HasSubstr("importacao 2 foi alterada ou inserida sem a senha"));
  const RunResult extract = keyhold({"extract", "a.key"});
  EXPECT_EQ(extract.status, 0) << extract.err;
  EXPECT_EQ(readFile("restore/a.key"), kOld);
  EXPECT_THAT(extract.err, HasSubstr("importacao 2"));
  const RunResult newest = keyhold({"cat", "a.key", "--import", "last"});
  EXPECT_EQ(newest.status, 1);
  EXPECT_EQ(newest.out, "");
}

// Whatever is wrong with one import's authenticator line, the imports after
// it stay readable and only that import is named; nothing is called cut.
TEST_F(VaultTrust, OneAlteredAuthenticatorLineStaysOneProblem) {
  const auto [at, length] = authenticatorOf(sound_, 2);
  const std::string value = sound_.substr(at, length);
  std::string upper = value;
  std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) { return static_cast<char>(std::toupper(c)); });
  const struct {
    std::string name;
    std::string vault;
    bool malformed;  // its form alone is wrong: plain verify sees it
  } cases[] = {
      {"one digit changed", withAuthenticator(sound_, 2, (value[0] == 'a' ? "b" : "a") + value.substr(1)), false},
      {"63 digits", withAuthenticator(sound_, 2, value.substr(1)), true},
      {"65 digits", withAuthenticator(sound_, 2, value + "0"), true},
      {"upper case", withAuthenticator(sound_, 2, upper), true},
      {"not hex", withAuthenticator(sound_, 2, "zz" + value.substr(2)), true},
      {"two lines", withAuthenticator(sound_, 2, value + "\nimport_auth=" + value), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("vault.khv", c.vault);
    const RunResult cat = keyhold({"cat", "c.key"});
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, kC);
    const RunResult check = keyhold({"verify", "--authenticate"});
    EXPECT_EQ(check.status, 1);
    EXPECT_THAT(check.out, HasSubstr("importacao 2 ("));
    EXPECT_THAT(check.out, Not(HasSubstr("importacao 3 (")));
    EXPECT_THAT(check.out + check.err, Not(HasSubstr("cortado")));
    const RunResult plain = keyhold({"verify"}, false);
    EXPECT_EQ(plain.status, c.malformed ? 1 : 0) << plain.out;
    if (c.malformed) {
      EXPECT_THAT(plain.out, HasSubstr("import_auth="));
    }
    EXPECT_THAT(plain.out + plain.err, Not(HasSubstr("cortado")));
  }
}

// The record needs no passphrase: a vault cut back is one warning line for
// list and files, which still answer, and a problem for verify.
TEST_F(VaultTrust, ARollbackIsSeenByEveryCommandWithoutThePassphrase) {
  writeFile("vault.khv", sound_.substr(0, importAt(sound_, 3)));
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"files"}, {"files", "--json"}}) {
    SCOPED_TRACE(args.back());
    const RunResult run = keyhold(args, false);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(lines(run.err), 1u) << run.err;
    EXPECT_THAT(run.err, HasSubstr("o fim do vault foi cortado"));
  }
  const RunResult verify = keyhold({"verify"}, false);
  EXPECT_EQ(verify.status, 1);
  EXPECT_THAT(verify.out, HasSubstr("o fim do vault foi cortado"));
  // add warns and goes on; the record is not moved back with the vault.
  const RunResult add = keyhold({"add", "d4"});
  EXPECT_EQ(add.status, 0) << add.err;
  EXPECT_THAT(add.err, HasSubstr("cortado"));
}

// A record that cannot be trusted or kept costs only the rollback check:
// one warning line, and every command goes on.
TEST_F(VaultTrust, TheRecordNeverLocksTheKeysAway) {
  const struct {
    std::string name;
    std::function<void(const fs::path&)> spoil;
    std::vector<std::string> environment;
    std::string said;
  } cases[] = {
      {"damaged", [](const fs::path& record) { writeFile(record, "imports=banana\n"); }, {}, "danificado"},
      {"no state directory", [](const fs::path&) {}, {"-u", "XDG_STATE_HOME", "-u", "HOME"}, "sem diretorio de estado"},
      // Neither can be helped by root's rights: a state path through a
      // regular file, and a record that is a directory.
      {"state path not a directory", [](const fs::path&) { writeFile("state-file", ""); },
       {"XDG_STATE_HOME=" + (fs::current_path() / "state-file").string()}, "nao pode ser lido"},
      {"unreadable",
       [](const fs::path& record) {
         fs::remove(record);
         fs::create_directory(record);
       },
       {}, "nao pode ser lido"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("vault.khv", sound_);
    c.spoil(recordPath());
    const RunResult cat = keyhold({"cat", "c.key"}, true, c.environment);
    EXPECT_EQ(cat.status, 0) << cat.err;
    EXPECT_EQ(cat.out, kC);
    EXPECT_EQ(lines(cat.err), 1u) << cat.err;
    EXPECT_THAT(cat.err, HasSubstr(c.said));
    const RunResult add = keyhold({"add", "d4"}, true, c.environment);
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_THAT(add.out, HasSubstr("Total bytes armazenados"));
  }
}

// A vault this machine saw encrypted, found at the same path emptied or
// stripped of what made it encrypted: refused by every command that would
// write or hand back a key, reported by verify, and never added to in clear.
TEST_F(VaultTrust, AVaultSeenEncryptedIsNeverTakenInClear) {
  const auto without = [](std::string vault, const std::vector<std::string>& keys) {
    for (const std::string& key : keys)
      for (std::size_t at; (at = vault.find("\n" + key)) != std::string::npos;)
        vault.erase(at + 1, vault.find('\n', at + 1) - at);
    return vault;
  };
  const std::vector<std::string> keyLines = {"kdf=", "kdf_salt=", "kdf_opslimit=", "kdf_memlimit=", "key_check="};
  std::vector<std::string> everyMark = keyLines;
  everyMark.insert(everyMark.end(), {"cipher=", "plain_size=", "import_auth="});
  const auto atStart = [](std::string vault) { return vault.substr(vault.find("#ENTRY_BEGIN")); };
  const struct {
    std::string name;
    std::string vault;
  } cases[] = {
      {"emptied", ""},
      {"stripped of every sealed mark", atStart(without("\n" + sound_, everyMark))},
      {"key lines only removed", atStart(sound_)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("vault.khv", c.vault);
    const RunResult add = keyhold({"add", "d4"}, false);
    EXPECT_EQ(add.status, 1);
    EXPECT_EQ(lines(add.err), 1u) << add.err;
    EXPECT_EQ(readFile("vault.khv"), c.vault) << "a key was added in clear";
    for (const std::vector<std::string>& read :
         {std::vector<std::string>{"cat", "a.key"}, {"extract", "a.key"}, {"restore", "1"}}) {
      const RunResult run = keyhold(read);
      EXPECT_EQ(run.status, 1) << read[0];
      EXPECT_EQ(run.out, "") << read[0];
    }
    EXPECT_FALSE(fs::exists("restore"));
    const RunResult verify = keyhold({"verify"}, false);
    EXPECT_EQ(verify.status, 1);
  }
  // Named in the refusal, the deliberate step past it.
  writeFile("vault.khv", "");
  const RunResult refused = keyhold({"add", "d4"}, false);
  EXPECT_THAT(refused.err, HasSubstr("viu cifrado em "));
  const std::string note = refused.err.substr(refused.err.find("apague ") + 7);
  fs::remove(note.substr(0, note.find(')')));
  EXPECT_EQ(keyhold({"add", "d4"}, false).status, 0);
}

// adds beside verify --authenticate and readers: the record ends equal to
// the vault, and no reader ever takes the vault for one cut back.
TEST_F(VaultTrust, AddsBesideVerifiesAndReadersKeepTheRecordTrue) {
  std::atomic<bool> done{false};
  std::atomic<int> alarms{0};
  std::vector<std::thread> beside;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"verify", "--authenticate"}, {"list"}, {"cat", "c.key"}})
    beside.emplace_back([&, args] {
      while (!done) {
        const RunResult run = keyhold(args);
        if ((run.out + run.err).find("cortado") != std::string::npos) ++alarms;
      }
    });
  for (int i = 0; i < 12; ++i) {
    fs::create_directory("n" + std::to_string(i));
    writeFile("n" + std::to_string(i) + "/k" + std::to_string(i) + ".key", "key " + std::to_string(i) + "\n");
    const RunResult add = keyhold({"add", "n" + std::to_string(i)});
    EXPECT_EQ(add.status, 0) << add.err;
  }
  done = true;
  for (std::thread& each : beside) each.join();
  EXPECT_EQ(alarms, 0);
  const std::string record = readFile(recordPath());
  EXPECT_THAT(record, testing::StartsWith("imports=15\n"));
  const std::string vault = readFile("vault.khv");
  const auto [at, length] = authenticatorOf(vault, 15);
  EXPECT_THAT(record, HasSubstr("last=" + vault.substr(at, length) + "\n"));
  EXPECT_EQ(keyhold({"verify", "--authenticate"}).status, 0);
}

// Interleavings forced through the seam. A reader that runs while an add
// has moved the record but still holds the lock raises no alarm; a verify
// whose view is older than an add that slipped in before it took the lock
// never moves the record back.
TEST_F(VaultTrust, ForcedInterleavingsKeepTheRecordTrueAndRaiseNoFalseAlarm) {
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = (fs::current_path() / "pass").string();
  testing_support::NoAnswers answers;
  std::string besideOutput;
  {
    bool recordMoved = false, readersRan = false;
    testing_support::FaultyFileSystem seam;
    seam.failWhen = [&](const std::string& call) {
      if (call.rfind("rename ", 0) == 0 && call.find("/keyhold/") != std::string::npos &&
          call.find("/paths/") == std::string::npos)
        recordMoved = true;
      else if (recordMoved && !readersRan) {
        readersRan = true;  // between the record's move and the lock's release
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"list"}, {"cat", "c.key"}, {"verify"}}) {
          const RunResult run = keyhold(args, args[0] != "list");
          besideOutput += run.out + run.err;
        }
      }
      return 0;
    };
    const auto add = testing_support::run(
        [&](std::ostream& out, std::ostream& err) {
          return importDirectory("d4", ImportChannels{out, err, answers, false, false, &passphrases});
        },
        seam);
    EXPECT_EQ(add.status, 0) << add.err;
    EXPECT_TRUE(readersRan);
  }
  EXPECT_THAT(besideOutput, Not(HasSubstr("cortado")));
  EXPECT_THAT(besideOutput, Not(HasSubstr("trocado")));

  fs::create_directory("d5");
  writeFile("d5/e.key", "a fifth key\n");
  bool added = false;
  testing_support::FaultyFileSystem seam;
  seam.failWhen = [&](const std::string& call) {
    if (call == "flock" && !added) {
      added = true;  // verify has read the vault and is about to move the record
      EXPECT_EQ(keyhold({"add", "d5"}).status, 0);
    }
    return 0;
  };
  const auto verify = testing_support::run(
      [&](std::ostream& out, std::ostream& err) {
        return verifyVault(Console{out, err}, VerifyOptions{true, &passphrases, false});
      },
      seam);
  EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
  EXPECT_TRUE(added);
  EXPECT_THAT(readFile(recordPath()), testing::StartsWith("imports=5\n"));
  const RunResult after = keyhold({"verify", "--authenticate"});
  EXPECT_EQ(after.status, 0) << after.out;
}

}  // namespace
