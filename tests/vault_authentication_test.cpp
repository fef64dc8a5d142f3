// An encrypted vault against someone who can write vault.khv but does not
// know the passphrase: every edit of a real vault's bytes is noticed by
// `verify --authenticate`, and no read hands back bytes the key holder did
// not store there. Then the honest cases that must still pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "ops/vault_encryption.hpp"
#include "earlier_imports.hpp"
#include "test_support.hpp"
#include "vault/crc32.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_source.hpp"
#include "vault/vault_writer.hpp"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

RunResult keyhold(const std::vector<std::string>& args) { return testing_support::keyholdWithPassFile(args); }

// Bytes from an mt19937 with a fixed seed, so the same seed rebuilds the same key for a later
// comparison (seed 9 at the late.pub check). Each 32-bit output is narrowed to its low byte.
std::string randomKey(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// The import block that starts at the `n`th "#ENTRY_BEGIN" (from 1), with
// the empty line after it.
struct Span {
  // Byte offsets [begin, end) into the vault text.
  std::size_t begin, end;
};
// Each pass searches from one past the previous match, so the loop stops on the nth marker. The
// span ends where the next marker starts, or at the end of the file, which takes in the blank line
// after the entry.
Span importSpan(const std::string& vault, int n) {
  std::size_t at = std::string::npos;
  for (int i = 0; i < n; ++i) at = vault.find("#ENTRY_BEGIN\n", at == std::string::npos ? 0 : at + 1);
  const std::size_t next = vault.find("#ENTRY_BEGIN\n", at + 1);
  return {at, next == std::string::npos ? vault.size() : next};
}
// The whole nth import as text, ready to be moved, copied or dropped.
std::string importBytes(const std::string& vault, int n) {
  const Span span = importSpan(vault, n);
  return vault.substr(span.begin, span.end - span.begin);
}
// Everything before the first import: the vault's key lines. With no import, find returns npos and
// the whole file is returned.
std::string keyLinesOf(const std::string& vault) { return vault.substr(0, vault.find("#ENTRY_BEGIN\n")); }

// One entry written as a plaintext vault would have it.
std::string plainImport(const std::string& name, const std::string& bytes) {
  // An unsealed entry whose size and crc32 agree with its bytes, so on its own it is a well-formed
  // entry.
  return "#ENTRY_BEGIN\ndatetime=2030-01-01 00:00:00\norigin=elsewhere\nfile=" + name + "\nsize=" +
         std::to_string(bytes.size()) + "\ncrc32=" + crcHex(computeCrc32(bytes)) + "\n#DATA_BEGIN\n" + bytes +
         "\n#DATA_END\n#ENTRY_END\n\n";
}

// A missing pattern records a failed expectation and returns the text unchanged, so a wrong
// pattern shows up as a failure instead of a vault that silently stays untouched.
std::string replaceFirst(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// Three imports: two copies of server_kyber.prv (a rotated key), then b.pub.
class AuthenticatedVault : public testing::Test {
 protected:
  // The CRC table is set up before any test computes a checksum. d1 and d2 both hold
  // server_kyber.prv with different bytes, so import 1 stores kOld and import 2 stores kNew.
  // sound_ keeps the untouched vault for each test to edit a copy of. The last check proves the
  // baseline authenticates before anything is changed.
  void SetUp() override {
    initCrcTable();
    writeFile("pass", "a passphrase no one else knows\n");
    for (const char* d : {"d1", "d2", "d3"}) fs::create_directory(d);
    writeFile("d1/server_kyber.prv", kOld);
    writeFile("d1/client_kyber.pub", randomKey(1184, 2));
    writeFile("d2/server_kyber.prv", kNew);
    writeFile("d3/client_dilithium.pub", randomKey(2592, 4));
    ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
    for (const char* d : {"d1", "d2", "d3"}) {
      const RunResult add = keyhold({"add", d});
      ASSERT_EQ(add.status, 0) << add.err;
    }
    sound_ = readFile("vault.khv");
    const RunResult check = keyhold({"verify", "--authenticate"});
    ASSERT_EQ(check.status, 0) << check.out << check.err;
  }

  // Member initialisers run when the fixture is constructed, before SetUp writes these keys.
  // Distinct seeds make the two copies of server_kyber.prv differ.
  const std::string kOld = randomKey(3168, 1);
  const std::string kNew = randomKey(3168, 3);
  ScratchDir dir_;
  std::string sound_;
};

// Each case is applied to a fresh copy of sound_. The read names a copy the edit touched, and that
// read must fail with empty output.
TEST_F(AuthenticatedVault, EveryEditWithoutThePassphraseIsNoticedAndNoForeignBytesComeBack) {
  const std::string evil = "attacker's key bytes";
  struct Attack {
    std::string name;
    std::function<std::string(const std::string&)> edit;
    std::vector<std::string> read;  // a read that must not hand back what was asked for
    // Noticed without the passphrase too: by the form of the lines, or by
    // this machine's record of the vault.
    bool plainVerifyNotices;
  };
  const std::vector<Attack> attacks = {
      {"plaintext entry put last", [&](const std::string& v) { return v + plainImport("server_kyber.prv", evil); },
       {"cat", "server_kyber.prv", "--import", "last"}, true},
      {"origin edited", [](const std::string& v) { return replaceFirst(v, "origin=d2\n", "origin=d9\n"); },
       {"cat", "server_kyber.prv", "--import", "2"}, false},
      {"datetime edited",
       [](const std::string& v) {
         // Points at the first character of import 2's datetime value. Flipping the character at
         // offset 3 between 9 and 8 always changes it.
         const std::size_t at = importSpan(v, 2).begin + std::string("#ENTRY_BEGIN\ndatetime=").size();
         std::string edited = v;
         edited[at + 3] = edited[at + 3] == '9' ? '8' : '9';  // another year
         return edited;
       },
       {"cat", "server_kyber.prv", "--import", "2"}, false},
      {"SMART line edited",
       [](const std::string& v) { return replaceFirst(v, "smart_role=server\n", "smart_role=client\n"); },
       {"cat", "server_kyber.prv", "--import", "1"}, false},
      {"import deleted from the middle",
       [](const std::string& v) {
         // Dropping import 2 moves b.pub's import to position 2, so "--import 2" must not return
         // it.
         const Span two = importSpan(v, 2);
         return v.substr(0, two.begin) + v.substr(two.end);
       },
       {"cat", "client_dilithium.pub", "--import", "2"}, true},
      {"imports reordered",
       [](const std::string& v) {
         // Key lines kept, then imports 2, 1, 3.
         return keyLinesOf(v) + importBytes(v, 2) + importBytes(v, 1) + importBytes(v, 3);
       },
       {"cat", "server_kyber.prv", "--import", "1"}, false},
      {"import replayed as the newest", [](const std::string& v) { return v + importBytes(v, 1); },
       {"cat", "server_kyber.prv", "--import", "last"}, false},
      {"entry moved into another import",
       [](const std::string& v) {
         const std::string three = importBytes(v, 3);
         // The entry is taken from "file=" up to its "#ENTRY_END".
         const std::string entry = three.substr(three.find("file="), three.find("#ENTRY_END") - three.find("file="));
         const Span two = importSpan(v, 2);
         const std::size_t end = v.rfind("#ENTRY_END\n", two.end);
         // The entry is spliced in just before import 2's last "#ENTRY_END", found by rfind back
         // from the end of import 2. The text stops at import 3's start, so the moved entry is the
         // only copy of client_dilithium.pub left.
         return v.substr(0, end) + entry + v.substr(end, importSpan(v, 3).begin - end);
       },
       {"cat", "client_dilithium.pub"}, true},
      {"old sealed copy replayed as newest",
       [](const std::string& v) {
         std::string old = importBytes(v, 1);
         // "2099" is put in front of the original value, so the copied import carries a later
         // datetime.
         old = replaceFirst(old, "datetime=", "datetime=2099");
         return v + old;
       },
       {"cat", "server_kyber.prv", "--import", "last"}, false},
      {"authenticator stripped",
       [](const std::string& v) {
         const Span three = importSpan(v, 3);
         // Only import 3's import_auth= line is removed.
         const std::size_t line = v.find("import_auth=", three.begin);
         return v.substr(0, line) + v.substr(v.find('\n', line) + 1);
       },
       {"cat", "client_dilithium.pub"}, true},
      {"every authenticator stripped and the ciphers relabeled as an older kind",
       [](std::string v) {
         // Every import_auth= line is deleted, and each cipher label ending in "-64k-chained" is
         // renamed "-64k-name"; 13 is the length of "-64k-chained\n".
         for (std::size_t line; (line = v.find("import_auth=")) != std::string::npos;)
           v.erase(line, v.find('\n', line) + 1 - line);
         for (std::size_t at; (at = v.find("-64k-chained\n")) != std::string::npos;) v.replace(at, 13, "-64k-name\n");
         return v;
       },
       {"cat", "server_kyber.prv"}, true},
      {"empty cipher on a sealed entry",
       [](const std::string& v) {
         const std::size_t entry = v.find("file=client_dilithium.pub");
         // The + 7 skips "cipher=". Keeping the text from the newline onward leaves the value
         // empty.
         const std::size_t line = v.find("cipher=", entry) + 7;
         return v.substr(0, line) + v.substr(v.find('\n', line));
       },
       {"cat", "client_dilithium.pub"}, true},
      {"unknown cipher",
       [](const std::string& v) {
         const std::size_t entry = v.find("file=client_dilithium.pub");
         const std::size_t line = v.find("cipher=", entry) + 7;
         return v.substr(0, line) + "rot13" + v.substr(v.find('\n', line));
       },
       {"cat", "client_dilithium.pub"}, true},
      {"tail cut", [](const std::string& v) { return v.substr(0, importSpan(v, 3).begin); },
       {"verify", "--authenticate"}, true},
  };
  // The edited vault must fail authentication. Plain verify must fail only where the case says it
  // notices. The read must fail, and a cat must print nothing. No restore directory may appear.
  for (const Attack& attack : attacks) {
    SCOPED_TRACE(attack.name);
    writeFile("vault.khv", attack.edit(sound_));
    const RunResult check = keyhold({"verify", "--authenticate"});
    EXPECT_EQ(check.status, 1) << check.out << check.err;
    EXPECT_EQ(keyhold({"verify"}).status, attack.plainVerifyNotices ? 1 : 0);
    const RunResult read = keyhold(attack.read);
    EXPECT_EQ(read.status, 1) << read.err;
    if (attack.read[0] == "cat") {
      EXPECT_EQ(read.out, "");
    }
    EXPECT_FALSE(fs::exists("restore"));
  }
}

// --authenticate --json: what the check found, each problem with its kind,
// import and place, and the count of imports found authentic.
TEST_F(AuthenticatedVault, VerifyJsonNamesEachAuthenticationProblem) {
  // Import 2's origin is changed, and the cut drops import 3.
  const std::string forged = replaceFirst(sound_, "origin=d2\n", "origin=d9\n");
  const std::string cut = sound_.substr(0, importSpan(sound_, 3).begin);
  const struct {
    std::string name;
    std::string vault;
    int status;
    std::string expected;  // authenticated, then "import|offset|kind" per problem
  } cases[] = {
      {"sound", sound_, 0, "3\n"},
      {"origin edited", forged, 1, "2\n2|" + std::to_string(importSpan(forged, 2).begin) + "|forged_import\n"},
      {"tail cut", cut, 1, "2\nNone|None|rollback\n"},
  };
  // The expected text is the authenticated count, then import|offset|kind per problem. For the
  // cut, the rollback problem has no import or offset, which Python prints as None for JSON null.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile("vault.khv", c.vault);
    const RunResult run = keyhold({"verify", "--authenticate", "--json"});
    EXPECT_EQ(run.status, c.status) << run.err;
    writeFile("verify.json", run.out);
    // Python parses the output, so a non-zero exit means the JSON was malformed or "encrypted" was
    // not true.
    const RunResult parsed = runProgram(
        {"python3", "-c",
         "import json\n"
         "v = json.load(open('verify.json'))\n"
         "assert v['encrypted'] is True\n"
         "print(v['authenticated'])\n"
         "for p in v['problems']: print('%s|%s|%s' % (p['import'], p['offset'], p['kind']))\n"});
    ASSERT_EQ(parsed.status, 0) << parsed.err << run.out;
    EXPECT_EQ(parsed.out, c.expected) << run.out;
  }
}

// The planted plaintext copy is placed before the first import. Extract and cat without --import
// must skip it and return import 1's kOld.
TEST_F(AuthenticatedVault, AForgedCopyIsPassedOverForTheNextAuthenticOne) {
  // A plaintext copy put first: extract goes on to the key holder's copy.
  writeFile("vault.khv", keyLinesOf(sound_) + plainImport("server_kyber.prv", "planted") +
                             sound_.substr(keyLinesOf(sound_).size()));
  const RunResult extract = keyhold({"extract", "server_kyber.prv"});
  ASSERT_EQ(extract.status, 0) << extract.err;
  EXPECT_TRUE(readFile("restore/server_kyber.prv") == kOld);
  const RunResult cat = keyhold({"cat", "server_kyber.prv"});
  EXPECT_EQ(cat.status, 0);
  EXPECT_TRUE(cat.out == kOld);

  // A changed import is refused whole by restore, with one line naming it.
  writeFile("vault.khv", replaceFirst(sound_, "origin=d2\n", "origin=d9\n"));
  // The error line must match exactly, and no out directory may be created.
  const RunResult restore = keyhold({"restore", "2", "out"});
  EXPECT_EQ(restore.status, 1);
  EXPECT_EQ(restore.err, "Erro: importacao 2 foi alterada ou inserida sem a senha\n");
  EXPECT_FALSE(fs::exists("out"));
}

// With import 3 cut off, the read still succeeds (status 0) but warns that this machine has seen 3
// imports.
TEST_F(AuthenticatedVault, ATailCutIsToldOnlyWhereTheLongerVaultWasSeen) {
  writeFile("vault.khv", sound_.substr(0, importSpan(sound_, 3).begin));
  const RunResult warned = keyhold({"cat", "server_kyber.prv", "--import", "last"});
  EXPECT_EQ(warned.status, 0);
  EXPECT_THAT(warned.err, HasSubstr("este computador ja viu 3"));
  // Another machine, which never saw the longer vault, cannot tell.
  fs::remove_all(std::string(std::getenv("XDG_STATE_HOME")));
  const RunResult elsewhere = keyhold({"verify", "--authenticate"});
  EXPECT_EQ(elsewhere.status, 0) << elsewhere.out;
  // ...and from then on it knows this vault as it is now.
  writeFile("vault.khv", sound_.substr(0, importSpan(sound_, 2).begin));
  EXPECT_EQ(keyhold({"verify", "--authenticate"}).status, 1);
}

// Without its key lines, add exits 1 and leaves the file byte for byte as it was.
TEST_F(AuthenticatedVault, KeyLinesAreCheckedWithoutThePassphraseAndNeverMadeCostly) {
  // Stripped of its key lines: add refuses to store anything in the clear.
  writeFile("vault.khv", sound_.substr(keyLinesOf(sound_).size()));
  const RunResult add = keyhold({"add", "d1"});
  EXPECT_EQ(add.status, 1);
  EXPECT_THAT(add.err, HasSubstr("nao tem as linhas de chave"));
  EXPECT_TRUE(readFile("vault.khv") == sound_.substr(keyLinesOf(sound_).size()));

  // Changing the kdf name or its ops limit must make plain verify, without the passphrase, report
  // the key lines.
  for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
           {"kdf=argon2id\n", "kdf=scrypt\n"}, {"kdf_opslimit=3\n", "kdf_opslimit=4\n"}}) {
    SCOPED_TRACE(to);
    writeFile("vault.khv", replaceFirst(sound_, from, to));
    const RunResult verify = keyhold({"verify"});
    EXPECT_EQ(verify.status, 1);
    EXPECT_THAT(verify.out, HasSubstr("linhas de chave"));
  }
  std::string noCheck = sound_;
  // Removes the whole key_check= line, newline included.
  noCheck.erase(noCheck.find("key_check="), noCheck.find('\n', noCheck.find("key_check=")) + 1 - noCheck.find("key_check="));
  writeFile("vault.khv", noCheck);
  EXPECT_EQ(keyhold({"verify"}).status, 1);

  // Costs raised to the ceiling with the unkeyed digest made to match:
  // nothing is derived at all. The passphrase's slot is bound to the costs,
  // so the change is damage; without the slot, this machine's record of the
  // vault's lines refuses it.
  writeFile("vault.khv", sound_);
  // The costs are parsed from sound_'s own key lines and both are raised to their maximum.
  std::optional<VaultFile> file = VaultFile::open("vault.khv");
  VaultKeyLines lines = readVaultKeyLines(*file).value();
  lines.params.opsLimit = vault_crypto::kMaxOpsLimit;
  lines.params.memLimit = vault_crypto::kMaxMemLimit;
  // The true pass runs first, because reset() removes the slot for good. Each key from
  // composeVaultKeyLines already ends the text before its value, so key + value + newline rebuilds
  // a line. The two passes must fail with different reasons.
  for (const bool withSlot : {true, false}) {
    if (!withSlot) lines.passphraseSlot.reset();
    std::string costly;
    for (const auto& [key, value] : composeVaultKeyLines(lines)) costly.append(key).append(value).push_back('\n');
    writeFile("vault.khv", costly + sound_.substr(keyLinesOf(sound_).size()));
    const RunResult cat = keyhold({"cat", "client_kyber.pub"});
    EXPECT_EQ(cat.status, 1);
    EXPECT_THAT(cat.err, HasSubstr(withSlot ? "danificadas (key_slot_passphrase=)" : "nenhuma chave foi derivada"));
  }
}

// An existing empty file with mode 0644 must end up owner-only (0600) after init --encrypt.
TEST(AuthenticatedVaultModes, InitEncryptMakesAnEmptyFileItIsGivenPrivate) {
  ScratchDir dir;
  writeFile("pass", "p\n");
  writeFile("vault.khv", "");
  ASSERT_EQ(chmod("vault.khv", 0644), 0);
  ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
  struct stat info {};
  ASSERT_EQ(stat("vault.khv", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The vault is cut halfway through import 3, and then a new file is added. That import must read
// back intact, and verify must not report the torn tail as changed without the passphrase.
TEST_F(AuthenticatedVault, HonestHistoriesAuthenticate) {
  // A torn import (a crash mid-import), then another add.
  const Span three = importSpan(sound_, 3);
  writeFile("vault.khv", sound_.substr(0, three.begin + (three.end - three.begin) / 2));
  writeFile("d3/late.pub", randomKey(100, 9));
  ASSERT_EQ(keyhold({"add", "d3"}).status, 0);
  const RunResult late = keyhold({"cat", "late.pub", "--import", "last"});
  EXPECT_EQ(late.status, 0) << late.err;
  EXPECT_TRUE(late.out == randomKey(100, 9));
  const RunResult afterTorn = keyhold({"verify", "--authenticate"});
  EXPECT_THAT(afterTorn.out, Not(HasSubstr("sem a senha")));

  // Adds side by side: each chains from whatever the other committed first.
  writeFile("vault.khv", sound_);
  // Two adds run at once under sh, with & and wait. The shell's status only shows it ran; the
  // following verify must find all 3 + 2 = 5 imports authentic.
  std::vector<std::string> both = {"sh", "-c",
                                   "KEYHOLD_PASSPHRASE_FILE=pass '" + testing_support::keyholdBinary() +
                                       "' add d1 </dev/null >/dev/null & KEYHOLD_PASSPHRASE_FILE=pass '" +
                                       testing_support::keyholdBinary() + "' add d2 </dev/null >/dev/null; wait"};
  ASSERT_EQ(runProgram(both).status, 0);
  const RunResult check = keyhold({"verify", "--authenticate"});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_THAT(check.out, HasSubstr("5 de 5 importacoes autenticadas"));
}

}  // namespace

namespace {

// A vault as the previous version wrote it: key lines, then an import
// without an authenticator whose entry is sealed bound to its name only.
TEST(AuthenticatedVaultHistory, APreviousVersionsVaultOpensAndTheNextAddStartsTheChain) {
  // appendEarlierImport adds an import with no authenticator before the add. Both files must still
  // read back, while --authenticate fails on import 1 alone and counts 1 of 2.
  ScratchDir dir;
  initCrcTable();
  writeFile("pass", "an older passphrase\n");
  ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
  const std::string key = randomKey(5000, 11);
  testing_support::appendEarlierImport((fs::current_path() / "pass").string(), "2026-06-01 09:00:00", "old.prv", key,
                                       vault_crypto::kCipherName);
  fs::create_directory("new");
  writeFile("new/new_kyber.prv", randomKey(3168, 12));
  ASSERT_EQ(keyhold({"add", "new"}).status, 0);

  const RunResult old = keyhold({"cat", "old.prv"});
  EXPECT_EQ(old.status, 0) << old.err;
  EXPECT_TRUE(old.out == key);
  EXPECT_EQ(keyhold({"cat", "new_kyber.prv"}).status, 0);
  const RunResult check = keyhold({"verify", "--authenticate"});
  EXPECT_EQ(check.status, 1);
  EXPECT_THAT(check.out, HasSubstr("importacao 1 (2026-06-01 09:00:00 | old): sem autenticador"));
  EXPECT_THAT(check.out, HasSubstr("1 de 2 importacoes autenticadas"));
}

}  // namespace
