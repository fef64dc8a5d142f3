// keyhold merge OTHER end to end with the built binary: every import of
// another vault that this one does not hold, brought over all or nothing,
// plaintext and encrypted on either side; a fork joined again; and every
// refusal leaving this vault byte for byte as it was.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "faulty_file_system.hpp"
#include "ops/vault_merge.hpp"
#include "test_support.hpp"
#include "vault/commit_signals.hpp"
#include "vault_fixtures.hpp"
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

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

std::string absolute(const std::string& path) { return (fs::current_path() / path).string(); }

// keyhold on `vault`, its passphrase from `pass` and OTHER's from `otherpass`.
RunResult keyhold(const std::string& vault, const std::vector<std::string>& args,
                  const std::string& pass = "pass") {
  // No passphrase file for a plaintext vault: set, it makes add encrypt.
  std::vector<std::string> argv = {"env", "-u", "KEYHOLD_PASSPHRASE_FILE", "KEYHOLD_VAULT=" + absolute(vault),
                                   "KEYHOLD_OTHER_PASSPHRASE_FILE=" + absolute("otherpass")};
  if (!pass.empty()) argv.push_back("KEYHOLD_PASSPHRASE_FILE=" + absolute(pass));
  argv.insert(argv.end(), {"setsid", "-w", testing_support::keyholdBinary()});
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv);
}

// A directory of keys named so that no question is asked: a large file
// (several pieces), a small one and an empty one; seeded so that every
// directory holds other bytes.
std::map<std::string, std::string> makeKeyDirectory(const std::string& directory, unsigned seed) {
  const std::map<std::string, std::string> files = {{"kyber_client.prv", randomBytes(600000, seed)},
                                                    {"dilithium.pub", randomBytes(2592, seed + 100)},
                                                    {"empty.pub", ""}};
  fs::create_directories(directory);
  for (const auto& [name, bytes] : files) writeFile(directory + "/" + name, bytes);
  return files;
}

void expectOk(const RunResult& result) { ASSERT_EQ(result.status, 0) << result.out << result.err; }

// A vault made with `add` of each directory, encrypted or not.
void makeVault(const std::string& vault, bool encrypted, const std::vector<std::string>& directories,
               const std::string& pass) {
  if (encrypted) expectOk(keyhold(vault, {"init", "--encrypt"}, pass));
  for (const std::string& directory : directories)
    expectOk(keyhold(vault, {"add", directory}, encrypted ? pass : ""));
}

std::vector<std::string> origins(const std::string& listOutput) {
  std::vector<std::string> found;
  for (const std::string& line : testing_support::linesOf(listOutput))
    found.push_back(line.substr(line.find(" | ") + 3));
  return found;
}

class Merge : public testing::Test {
 protected:
  void SetUp() override {
    writeFile("pass", "this vault's passphrase\n");
    writeFile("otherpass", "the other vault's passphrase\n");
  }
  ScratchDir dir_;
};

struct Sides {
  bool thisEncrypted;
  bool otherEncrypted;
};

// Plaintext or encrypted on either side: every file of both comes back byte
// for byte, in order; the second merge adds nothing. The other vault lies
// behind a path with spaces and may not be written.
TEST_F(Merge, BringsEveryImportOverOnceWhateverEachSideIs) {
  for (const Sides sides : {Sides{false, false}, Sides{true, false}, Sides{true, true}}) {
    SCOPED_TRACE(std::string(sides.thisEncrypted ? "encrypted" : "plaintext") + " <- " +
                 (sides.otherEncrypted ? "encrypted" : "plaintext"));
    testing_support::forgetVaultRecords();
    fs::remove_all("w");
    fs::create_directories("w/other place");
    const std::string other = "w/other place/their vault.khv";
    std::map<std::string, std::map<std::string, std::string>> stored;
    stored["w/mine"] = makeKeyDirectory("w/mine", 1);
    stored["w/theirs1"] = makeKeyDirectory("w/theirs1", 2);
    stored["w/theirs2"] = makeKeyDirectory("w/theirs2", 3);
    makeVault("w/this.khv", sides.thisEncrypted, {"w/mine"}, "pass");
    makeVault(other, sides.otherEncrypted, {"w/theirs1", "w/theirs2"}, "otherpass");
    fs::permissions(other, fs::perms::owner_read | fs::perms::group_read);
    const std::string otherBytes = readFile(other);

    const RunResult merged = keyhold("w/this.khv", {"merge", other});
    expectOk(merged);
    EXPECT_THAT(merged.out, HasSubstr("| w/theirs1 (3 arquivos)\n"));
    EXPECT_THAT(merged.out, HasSubstr("Importacoes mescladas: 2\n[Keyhold] Importacoes ja presentes, ignoradas: 0\n"));
    EXPECT_THAT(merged.out, HasSubstr("Total bytes armazenados: " + std::to_string(2 * (600000 + 2592)) + "\n"));
    EXPECT_EQ(merged.err, "");
    const std::vector<std::string> order = {"w/mine", "w/theirs1", "w/theirs2"};
    EXPECT_EQ(origins(keyhold("w/this.khv", {"list"}).out), order);
    for (std::size_t import = 0; import < order.size(); ++import)
      for (const auto& [name, bytes] : stored[order[import]])
        EXPECT_TRUE(keyhold("w/this.khv", {"cat", "--import", std::to_string(import + 1), name}).out == bytes)
            << order[import] << "/" << name;
    if (sides.thisEncrypted) expectOk(keyhold("w/this.khv", {"verify", "--authenticate"}));

    const std::string after = readFile("w/this.khv");
    const RunResult again = keyhold("w/this.khv", {"merge", other});
    expectOk(again);
    EXPECT_THAT(again.out, HasSubstr("Importacoes mescladas: 0\n[Keyhold] Importacoes ja presentes, ignoradas: 2\n"));
    EXPECT_TRUE(readFile("w/this.khv") == after) << "a merge of nothing new wrote";
    EXPECT_TRUE(readFile(other) == otherBytes) << "the other vault was written";
  }
}

// Held means the same datetime, origin, names and contents: any one of
// them other, and the import is another one.
TEST_F(Merge, HoldsAnImportOnlyWithTheSameHeadNamesAndContents) {
  const std::string mine = fixtures::blockHead("t1", "keys") + fixtures::entry("a.key", "one") +
                           fixtures::entry("b.key", "two") + fixtures::kBlockEnd;
  const struct {
    const char* name;
    std::string other;
    bool held;
  } cases[] = {
      {"the same import", mine, true},
      {"other contents", fixtures::blockHead("t1", "keys") + fixtures::entry("a.key", "one") +
                             fixtures::entry("b.key", "TWO") + fixtures::kBlockEnd, false},
      {"another name", fixtures::blockHead("t1", "keys") + fixtures::entry("a.key", "one") +
                           fixtures::entry("c.key", "two") + fixtures::kBlockEnd, false},
      {"one file fewer", fixtures::blockHead("t1", "keys") + fixtures::entry("a.key", "one") + fixtures::kBlockEnd,
       false},
      {"another origin", fixtures::blockHead("t1", "keys2") + fixtures::entry("a.key", "one") +
                             fixtures::entry("b.key", "two") + fixtures::kBlockEnd, false},
      {"another datetime", fixtures::blockHead("t2", "keys") + fixtures::entry("a.key", "one") +
                               fixtures::entry("b.key", "two") + fixtures::kBlockEnd, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("this.khv", mine);
    writeFile("other.khv", c.other);
    const RunResult merged = keyhold("this.khv", {"merge", "other.khv"});
    expectOk(merged);
    EXPECT_THAT(merged.out, HasSubstr(c.held ? "mescladas: 0\n" : "mescladas: 1\n"));
    EXPECT_EQ(readFile("this.khv"), c.held ? mine : mine + c.other);
  }
}

// Keys stay out of a plaintext vault: nothing is written, and the line
// names the ways forward.
TEST_F(Merge, RefusesAnEncryptedVaultIntoAPlaintextOne) {
  makeKeyDirectory("mine", 1);
  makeKeyDirectory("theirs", 2);
  makeVault("this.khv", false, {"mine"}, "pass");
  makeVault("other.khv", true, {"theirs"}, "otherpass");
  const std::string before = readFile("this.khv");
  const RunResult refused = keyhold("this.khv", {"merge", "other.khv"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_THAT(refused.err, HasSubstr("keyhold encrypt"));
  EXPECT_EQ(testing_support::linesOf(refused.err).size(), 1u) << refused.err;
  EXPECT_EQ(readFile("this.khv"), before);
}

// A plaintext import comes over byte for byte: its datetime, origin, SMART
// lines, key facts and lines this version does not know. Sealed on its way
// into an encrypted vault, it keeps them too, and a file with no key facts
// gets them as an import would record them.
TEST_F(Merge, KeepsEveryHeaderLineOfAnImport) {
  const std::string facts =
      "smart_tool=OpenSSH\nsmart_type=public_key\nsmart_summary=OpenSSH public_key\nkey_type=public_key\n"
      "key_fingerprint=SHA256:fixture\nfuture_line=kept\n";
  const std::string key = "not really a key";
  const std::string other = fixtures::blockHead("2025-05-05 10:00:00", "/home/them/keys") + "file=id.pub\nsize=" +
                            std::to_string(key.size()) + "\ncrc32=" + crcHex(computeCrc32(key)) + "\n" + facts +
                            "#DATA_BEGIN\n" + key + "\n#DATA_END\n" + fixtures::entry("notes", "plain words") +
                            fixtures::kBlockEnd;
  writeFile("other.khv", other);
  for (const bool encrypted : {false, true}) {
    SCOPED_TRACE(encrypted ? "into an encrypted vault" : "into a plaintext vault");
    fs::remove("this.khv");
    testing_support::forgetVaultRecords();
    makeVault("this.khv", encrypted, {}, "pass");
    const std::string before = fs::exists("this.khv") ? readFile("this.khv") : "";
    expectOk(keyhold("this.khv", {"merge", "other.khv"}));
    const std::string after = readFile("this.khv");
    if (!encrypted) {
      EXPECT_EQ(after, before + other);
      continue;
    }
    EXPECT_THAT(after, HasSubstr("datetime=2025-05-05 10:00:00\norigin=/home/them/keys\nimport_auth="));
    EXPECT_THAT(after, HasSubstr("plain_size=" + std::to_string(key.size()) + "\n" + facts + "#DATA_BEGIN\n"));
    EXPECT_THAT(after, HasSubstr("file=notes\n"));
    EXPECT_THAT(after, HasSubstr("key_type=none\n#DATA_BEGIN\n"));
    EXPECT_EQ(keyhold("this.khv", {"cat", "id.pub"}).out, key);
    expectOk(keyhold("this.khv", {"verify", "--authenticate"}));
  }
}

struct Fork {
  bool encrypted;
  bool intoFirst;  // the first copy takes the second's import; else the other way
};

// One vault copied, each copy taking an import of its own on this machine,
// the other copy last (so this machine's record follows it): the merge
// joins them without a word about a rollback, and every command after it
// finds the record in step.
TEST_F(Merge, JoinsAForkEitherWay) {
  for (const Fork fork : {Fork{true, true}, Fork{true, false}, Fork{false, true}}) {
    SCOPED_TRACE(std::string(fork.encrypted ? "encrypted" : "plaintext") +
                 (fork.intoFirst ? ", into the first copy" : ", into the second copy"));
    testing_support::forgetVaultRecords();
    fs::remove_all("w");
    fs::create_directory("w");
    for (unsigned seed : {1u, 2u, 3u}) makeKeyDirectory("w/keys" + std::to_string(seed), seed);
    makeVault("w/first.khv", fork.encrypted, {"w/keys1"}, "pass");
    fs::copy_file("w/first.khv", "w/second.khv");
    const std::string into = fork.intoFirst ? "w/first.khv" : "w/second.khv";
    const std::string from = fork.intoFirst ? "w/second.khv" : "w/first.khv";
    // The record follows the copy that took its import first: the other
    // copy's add then finds it behind and leaves the record alone.
    const std::string pass = fork.encrypted ? "pass" : "";
    expectOk(keyhold(from, {"add", "w/keys3"}, pass));
    expectOk(keyhold(into, {"add", "w/keys2"}, pass));
    writeFile("otherpass", readFile("pass"));

    const RunResult merged = keyhold(into, {"merge", from});
    expectOk(merged);
    EXPECT_EQ(merged.err, "");
    EXPECT_THAT(merged.out, HasSubstr("Importacoes mescladas: 1\n[Keyhold] Importacoes ja presentes, ignoradas: 1\n"));
    const RunResult list = keyhold(into, {"list"});
    EXPECT_EQ(origins(list.out), (std::vector<std::string>{"w/keys1", "w/keys2", "w/keys3"}));
    EXPECT_EQ(list.err, "");
    if (fork.encrypted) {
      const RunResult verify = keyhold(into, {"verify", "--authenticate"});
      EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
      EXPECT_EQ(verify.err, "");
    }
    const RunResult later = keyhold(into, {"add", "w/keys3"}, pass);
    expectOk(later);
    EXPECT_EQ(later.err, "");
  }
}

// Whatever is wrong with the other vault, or with asking for it, refuses
// the whole merge in one line, with this vault as it was.
TEST_F(Merge, RefusesWholeWithThisVaultUnchanged) {
  makeKeyDirectory("mine", 1);
  makeKeyDirectory("good", 2);
  makeKeyDirectory("bad", 3);
  makeVault("this.khv", true, {"mine"}, "pass");
  makeVault("sealed.khv", true, {"good", "bad"}, "otherpass");
  makeVault("plain.khv", false, {"good", "bad"}, "otherpass");
  const std::string sealed = readFile("sealed.khv");
  const std::string plain = readFile("plain.khv");
  const std::size_t sealedSecond = sealed.rfind("#ENTRY_BEGIN");
  const std::size_t plainSecond = plain.rfind("#ENTRY_BEGIN");
  struct Case {
    std::string name;
    std::function<std::string()> other;  // makes the other vault, gives its path
    std::string says;
  };
  const auto changed = [](std::string bytes, std::size_t at, const std::string& name) {
    bytes[at] ^= 1;
    writeFile(name, bytes);
    return name;
  };
  const std::vector<Case> cases = {
      {"a damaged file", [&] { return changed(plain, plain.size() - 40, "o.khv"); },
       "Mesclagem recusada, importacao 2 do outro vault"},
      {"a torn last import, every file whole",
       [&] {
         writeFile("o.khv", plain.substr(0, plain.size() - fixtures::kBlockEnd.size()));
         return std::string("o.khv");
       },
       "Mesclagem recusada, importacao 2 do outro vault"},
      {"stray bytes between two files",
       [&] {
         std::string bytes = plain;
         bytes.insert(bytes.rfind("file="), "stray line\n");
         writeFile("o.khv", bytes);
         return std::string("o.khv");
       },
       "Mesclagem recusada, importacao 2 do outro vault"},
      {"a forged import", [&] { return changed(sealed, sealed.find("origin=bad", sealedSecond) + 8, "o.khv"); },
       "Mesclagem recusada, importacao 2 do outro vault"},
      {"a foreign entry",
       [&] {
         std::string bytes = sealed;
         const std::size_t cipher = bytes.find("cipher=", sealedSecond);
         bytes.replace(cipher, 7, "cypher=");
         writeFile("o.khv", bytes);
         return std::string("o.khv");
       },
       "Mesclagem recusada, importacao 2 do outro vault"},
      {"a wrong passphrase for the other vault",
       [&] {
         writeFile("otherpass", "not it\n");
         writeFile("o.khv", sealed);
         return std::string("o.khv");
       },
       "Senha incorreta para o outro vault"},
      {"this vault by another name", [] { return std::string("./this.khv"); }, "e este mesmo vault"},
      {"this vault through a hard link",
       [] {
         fs::create_hard_link("this.khv", "link.khv");
         return std::string("link.khv");
       },
       "e este mesmo vault"},
      {"no other vault", [] { return std::string("missing.khv"); }, "Outro vault nao encontrado: missing.khv"},
  };
  ASSERT_NE(plainSecond, std::string::npos);
  const std::string before = readFile("this.khv");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("otherpass", "the other vault's passphrase\n");
    fs::remove("o.khv");
    fs::remove("link.khv");
    const std::string other = c.other();
    const RunResult refused = keyhold("this.khv", {"merge", other});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_THAT(refused.err, HasSubstr(c.says));
    EXPECT_EQ(testing_support::linesOf(refused.err).size(), 1u) << refused.err;
    EXPECT_TRUE(readFile("this.khv") == before) << "this vault changed";
  }
}

TEST_F(Merge, WantsItsOperand) {
  const RunResult missing = keyhold("this.khv", {"merge"});
  EXPECT_EQ(missing.status, 2);
  const RunResult help = keyhold("this.khv", {"merge", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Keyhold merge"));
}

// A signal (SIGINT, SIGTERM, SIGHUP) noted at any file-system call of a
// merge, as the handler notes it: the merge is rolled back, this vault as
// it was and no summary; none comes too late, since the commit's last look
// follows every call.
TEST(MergeSignals, ASignalAtAnyCallRollsTheMergeBack) {
  ScratchDir dir;
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd;
  writeFile("other.khv", fixtures::blockHead("t1", "o1") + fixtures::entry("a.key", randomBytes(3 << 20, 5)) +
                             fixtures::kBlockEnd + fixtures::blockHead("t2", "o2") + fixtures::entry("b.key", "b") +
                             fixtures::kBlockEnd);
  int rolledBack = 0;
  for (long noteAt = 1;; ++noteAt) {
    writeFile("vault.khv", earlier);
    testing_support::FaultyFileSystem noting;
    long seen = 0;
    const int signalNumber = std::vector<int>{SIGINT, SIGTERM, SIGHUP}[noteAt % 3];
    noting.failWhen = [&](const std::string&) {
      if (++seen == noteAt) commit_signals::note(signalNumber);
      return 0;
    };
    const testing_support::Outcome outcome = testing_support::run(
        [](std::ostream& out, std::ostream& err) { return mergeVault("other.khv", MergeChannels{out, err}); }, noting);
    const bool interrupted = commit_signals::noted() == signalNumber;
    commit_signals::forget();
    if (!interrupted) break;  // past the last call
    SCOPED_TRACE("signal at call " + std::to_string(noteAt) + ": " + noting.log.at(noteAt - 1));
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "Erro: importacao interrompida pelo sinal " + std::to_string(signalNumber) + "\n");
    EXPECT_TRUE(readFile("vault.khv") == earlier) << "the vault changed";
    ++rolledBack;
  }
  EXPECT_GT(rolledBack, 15);
}

}  // namespace
