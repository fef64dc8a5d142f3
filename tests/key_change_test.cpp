// Keys that change, end to end with the built binary: a new passphrase, a
// recovery key, a plain vault encrypted, and the passphrase variable that
// means encryption. Each rewrite keeps every import as it was (dates,
// origins, names, SMART and fact lines, contents, numbering) and leaves
// nothing the old key sealed in the file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "crypto/recovery_key.hpp"
#include "ops/import_commit.hpp"
#include "ops/import_plan.hpp"
#include "ops/vault_encryption.hpp"
#include "test_support.hpp"
#include "walk_support.hpp"
#include "vault/vault_writer.hpp"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;
using testing_support::linesOf;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// keyhold in a session of its own (no terminal to ask on), with the
// passphrase and the new passphrase read from the files named (none when empty).
RunResult keyhold(const std::vector<std::string>& args, const std::string& pass = "pass",
                  const std::string& newPass = "") {
  std::vector<std::string> environment = {"-u", "KEYHOLD_PASSPHRASE_FILE", "-u", "KEYHOLD_NEW_PASSPHRASE_FILE"};
  if (!pass.empty()) environment.push_back("KEYHOLD_PASSPHRASE_FILE=" + (fs::current_path() / pass).string());
  if (!newPass.empty()) environment.push_back("KEYHOLD_NEW_PASSPHRASE_FILE=" + (fs::current_path() / newPass).string());
  return testing_support::keyholdWithPassFile(args, false, environment);
}

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

const std::string kEd25519Public =
    "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIOMqqnkVzrm0SdG6UOoqKLsabgH5C9okWi0dh2l9GKJl me@host\n";

// What a vault holds, as a user sees it: list, files without the columns
// that describe the stored bytes (size and CRC-32 change when bytes are
// sealed anew), and every stored copy's bytes by import.
struct VaultView {
  std::string list;
  std::vector<std::string> files;
  std::vector<std::string> contents;
  bool operator==(const VaultView&) const = default;
};

std::string withoutStoredColumns(const std::string& line) {
  // import, date, time, size, CRC-32, then the rest (no name here holds a space)
  std::istringstream fields(line);
  std::string kept;
  int index = 0;
  for (std::string field; fields >> field; ++index)
    if (index != 3 && index != 4) kept += field + " ";
  return kept;
}

VaultView viewOf(const std::string& pass, int imports, const std::vector<std::string>& names) {
  VaultView view;
  const RunResult list = keyhold({"list"}, "");
  EXPECT_EQ(list.status, 0) << list.err;
  view.list = list.out;
  const RunResult files = keyhold({"files"}, "");
  EXPECT_EQ(files.status, 0) << files.err;
  for (const std::string& line : linesOf(files.out)) view.files.push_back(withoutStoredColumns(line));
  for (int import = 1; import <= imports; ++import)
    for (const std::string& name : names) {
      const RunResult cat = keyhold({"cat", "--import", std::to_string(import), name}, pass);
      view.contents.push_back(std::to_string(cat.status) + ":" + cat.out);
    }
  return view;
}

// Three imports: a large key over several sealed chunks, a public key
// (with its SMART and fact lines), an empty file; the second import
// rotates the large key; the third holds one file.
class KeyChange : public testing::Test {
 protected:
  void SetUp() override {
    writeFile("pass", "first passphrase\n");
    writeFile("pass2", "second passphrase\n");
    fs::create_directories("keys");
    writeFile("keys/id_big", randomBytes(200000, 1));
    writeFile("keys/id_ed25519.pub", kEd25519Public);
    writeFile("keys/empty.key", "");
  }

  void addThreeImports(const std::string& pass) {
    ASSERT_EQ(keyhold({"add", "keys"}, pass).status, 0);
    writeFile("keys/id_big", randomBytes(70000, 2));
    ASSERT_EQ(keyhold({"add", "keys"}, pass).status, 0);
    fs::create_directories("more");
    writeFile("more/late.key", "late key\n");
    ASSERT_EQ(keyhold({"add", "more"}, pass).status, 0);
  }

  VaultView view(const std::string& pass) {
    return viewOf(pass, 3, {"id_big", "id_ed25519.pub", "empty.key", "late.key"});
  }

  ScratchDir scratch;
};

// The 24 bytes after every "#DATA_BEGIN\n" and before every "\n#DATA_END"
// of a vault: each sealed copy's stream header and its last tag.
std::vector<std::string> sealedEdges(const std::string& vault) {
  std::vector<std::string> edges;
  for (std::size_t at = 0; (at = vault.find("#DATA_BEGIN\n", at)) != std::string::npos; ++at)
    edges.push_back(vault.substr(at + 12, 24));
  for (std::size_t at = 0; (at = vault.find("\n#DATA_END", at)) != std::string::npos; ++at)
    if (at >= 24) edges.push_back(vault.substr(at - 24, 24));
  return edges;
}

TEST_F(KeyChange, ANewPassphraseKeepsEveryImportAndTheOldOneOpensNothing) {
  ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
  addThreeImports("pass");
  const VaultView before = view("pass");
  const std::string oldVault = readFile("vault.khv");

  const RunResult changed = keyhold({"passwd"}, "pass", "pass2");
  ASSERT_EQ(changed.status, 0) << changed.err;
  EXPECT_THAT(changed.out, HasSubstr("3 importacoes e 7 arquivos cifrados de novo"));
  EXPECT_EQ(changed.err, "");

  EXPECT_EQ(view("pass2"), before);
  const RunResult old = keyhold({"cat", "--import", "1", "id_big"}, "pass");
  EXPECT_EQ(old.status, 1);
  EXPECT_THAT(old.err, HasSubstr("Senha incorreta"));
  EXPECT_EQ(old.out, "");
  const RunResult verified = keyhold({"verify", "--authenticate"}, "pass2");
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;

  // A fresh salt and key: no sealed byte of the old file is in the new one.
  const std::string newVault = readFile("vault.khv");
  EXPECT_THAT(newVault, HasSubstr("key_slot_passphrase="));
  for (const std::string& edge : sealedEdges(oldVault)) ASSERT_EQ(newVault.find(edge), std::string::npos);
  EXPECT_NE(linesOf(newVault)[1], linesOf(oldVault)[1]);  // kdf_salt=
  EXPECT_EQ(fs::status("vault.khv").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The old file put back is named as replaced, not taken as current.
  writeFile("vault.khv", oldVault);
  const RunResult listed = keyhold({"list"}, "");
  EXPECT_EQ(listed.status, 0);
  EXPECT_THAT(listed.err, HasSubstr("este vault foi substituido em "));
  const RunResult opened = keyhold({"cat", "--import", "3", "late.key"}, "pass");
  EXPECT_EQ(opened.out, "late key\n");
  EXPECT_THAT(opened.err, HasSubstr("este vault foi substituido em "));
}

TEST_F(KeyChange, NothingChangesForAWrongPassphraseAForgedImportOrAPlainVault) {
  ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
  addThreeImports("pass");
  writeFile("wrong", "not it\n");
  const std::string vault = readFile("vault.khv");

  RunResult result = keyhold({"passwd"}, "wrong", "pass2");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("Senha incorreta"));
  EXPECT_EQ(readFile("vault.khv"), vault);

  // The second import's authenticator changed by one digit.
  std::string forged = vault;
  std::size_t at = forged.find("import_auth=");
  at = forged.find("import_auth=", at + 1) + 12;
  forged[at] = forged[at] == '0' ? '1' : '0';
  writeFile("vault.khv", forged);
  testing_support::forgetVaultRecords();
  result = keyhold({"passwd"}, "pass", "pass2");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("importacao 2 foi alterada ou inserida sem a senha"));
  EXPECT_EQ(readFile("vault.khv"), forged);
  EXPECT_FALSE(fs::exists("vault.khv.rewrite"));

  fs::remove("vault.khv");
  testing_support::forgetVaultRecords();
  ASSERT_EQ(keyhold({"init"}).status, 0);
  result = keyhold({"passwd"}, "pass", "pass2");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("nao e cifrado: cifre-o com keyhold encrypt"));
}

TEST_F(KeyChange, ARecoveryKeyOpensOutlivesANewPassphraseAndIsRevokedByTheNextOne) {
  const RunResult made = keyhold({"init", "--encrypt", "--recovery-key", "--output", "rk"});
  ASSERT_EQ(made.status, 0) << made.err;
  struct stat info {};
  ASSERT_EQ(stat("rk", &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600U);
  const std::vector<std::string> rkLines = linesOf(readFile("rk"));
  ASSERT_EQ(rkLines.size(), 1U);
  EXPECT_EQ(rkLines[0].size(), vault_crypto::kRecoveryTextLength);
  EXPECT_THAT(made.out, Not(HasSubstr(rkLines[0])));
  addThreeImports("pass");
  const VaultView before = view("pass");

  EXPECT_EQ(view("rk"), before);  // the key file works as the passphrase file
  ASSERT_EQ(keyhold({"passwd"}, "pass", "pass2").status, 0);
  EXPECT_EQ(view("rk"), before);  // ...and after a new passphrase too
  // passwd with the recovery key in place of the passphrase.
  ASSERT_EQ(keyhold({"passwd"}, "rk", "pass").status, 0);
  EXPECT_EQ(view("pass"), before);

  // A new recovery key: the first stops opening the vault.
  RunResult result = keyhold({"recovery-key", "--output", "rk"}, "pass");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("rk ja existe"));
  const std::string vault = readFile("vault.khv");
  result = keyhold({"recovery-key", "--output", "rk2"}, "rk");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("pede a senha, nao a chave de recuperacao"));
  EXPECT_FALSE(fs::exists("rk2"));
  EXPECT_EQ(readFile("vault.khv"), vault);
  result = keyhold({"recovery-key", "--output", "rk2"}, "pass");
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(view("rk2"), before);
  result = keyhold({"cat", "--import", "3", "late.key"}, "rk");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("Chave de recuperacao incorreta"));

  // One symbol mistyped in the third group: that group is named.
  std::string typo = linesOf(readFile("rk2"))[0];
  typo[13] = typo[13] == '7' ? '8' : '7';
  writeFile("typo", typo + "\n");
  result = keyhold({"cat", "--import", "3", "late.key"}, "typo");
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr(vault_crypto::wrongGroupMessage(3)));
}

TEST_F(KeyChange, ARecoveryKeyIsShownOnlyOnATerminal) {
  ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
  const std::string vault = readFile("vault.khv");
  const RunResult result = keyhold({"recovery-key"});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err, HasSubstr("so e mostrada num terminal"));
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(readFile("vault.khv"), vault);
}

TEST_F(KeyChange, EncryptingAPlainVaultKeepsEveryImportAndNoPlaintext) {
  addThreeImports("");
  const VaultView before = view("");
  const RunResult encrypted = keyhold({"encrypt"}, "pass");
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_THAT(encrypted.out, HasSubstr("Vault cifrado: 3 importacoes e 7 arquivos"));
  EXPECT_THAT(encrypted.err, HasSubstr("ainda podem guardar as chaves em claro"));

  EXPECT_EQ(view("pass"), before);
  const std::string vault = readFile("vault.khv");
  EXPECT_THAT(vault, StartsWith("kdf=argon2id\n"));
  EXPECT_EQ(vault.find("late key"), std::string::npos);
  EXPECT_EQ(vault.find(randomBytes(70000, 2).substr(1000, 64)), std::string::npos);
  EXPECT_EQ(keyhold({"verify", "--authenticate"}, "pass").status, 0);

  const RunResult again = keyhold({"encrypt"}, "pass");
  EXPECT_EQ(again.status, 1);
  EXPECT_THAT(again.err, HasSubstr("ja e cifrado"));
  EXPECT_EQ(readFile("vault.khv"), vault);
}

// An add planned before another command encrypted the vault (or gave it a
// new key) finds, under the lock, a vault its plan does not fit: nothing is
// written, and no key lands in clear in the encrypted vault.
TEST_F(KeyChange, AnAddPlannedBeforeARewriteWritesNothingIntoTheNewVault) {
  for (const bool encryptedFirst : {false, true}) {
    SCOPED_TRACE(encryptedFirst ? "passwd meanwhile" : "encrypt meanwhile");
    fs::remove("vault.khv");
    testing_support::forgetVaultRecords();
    if (encryptedFirst) {
      ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
    }
    addThreeImports(encryptedFirst ? "pass" : "");
    fs::create_directories("late");
    writeFile("late/planned.key", "planned before the rewrite\n");
    vault_crypto::PassphraseSources sources;
    if (encryptedFirst) sources.file = (fs::current_path() / "pass").string();
    testing_support::NoAnswers answers;
    std::ostringstream out, err;
    const Console console{out, err, false, false};
    std::optional<ImportPlan> plan =
        planImport("late", ImportChannels{out, err, answers, false, false, &sources}, console);
    ASSERT_TRUE(plan) << err.str();

    const RunResult rewrite =
        encryptedFirst ? keyhold({"passwd"}, "pass", "pass2") : keyhold({"encrypt"}, "pass");
    ASSERT_EQ(rewrite.status, 0) << rewrite.err;
    const std::string rewritten = readFile("vault.khv");
    try {
      commitImport(*plan, console, err);
      ADD_FAILURE() << "the import was written";
    } catch (const std::runtime_error& refused) {
      EXPECT_THAT(refused.what(), HasSubstr("foi substituido por outro comando"));
    }
    EXPECT_EQ(readFile("vault.khv"), rewritten);
    EXPECT_EQ(keyhold({"verify", "--authenticate"}, encryptedFirst ? "pass2" : "pass").status, 0);
  }
}

// With the passphrase variable set, add never stores a key in clear.
TEST_F(KeyChange, ThePassphraseVariableMeansEncryption) {
  RunResult added = keyhold({"add", "keys"}, "pass");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(added.out, HasSubstr("[Keyhold] Vault cifrado criado: vault.khv (a senha veio de "
                                   "KEYHOLD_PASSPHRASE_FILE)\n[Keyhold] Diretrio adicionado: keys\n"));
  EXPECT_THAT(readFile("vault.khv"), StartsWith("kdf=argon2id\n"));
  EXPECT_EQ(keyhold({"verify", "--authenticate"}, "pass").status, 0);
  EXPECT_EQ(keyhold({"cat", "id_ed25519.pub"}, "pass").out, kEd25519Public);

  // An empty vault file is no vault yet.
  fs::remove("vault.khv");
  testing_support::forgetVaultRecords();
  writeFile("vault.khv", "");
  added = keyhold({"add", "keys"}, "pass");
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_THAT(readFile("vault.khv"), StartsWith("kdf=argon2id\n"));

  // A plaintext vault is refused before anything is asked or written.
  fs::remove("vault.khv");
  testing_support::forgetVaultRecords();
  ASSERT_EQ(keyhold({"add", "keys"}, "").status, 0);
  const std::string plain = readFile("vault.khv");
  added = keyhold({"add", "keys"}, "pass");
  EXPECT_EQ(added.status, 1);
  EXPECT_THAT(added.err, HasSubstr("KEYHOLD_PASSPHRASE_FILE esta definida, mas vault.khv nao e cifrado"));
  EXPECT_THAT(added.err, HasSubstr("keyhold encrypt"));
  EXPECT_EQ(linesOf(added.err).size(), 1U);
  EXPECT_EQ(readFile("vault.khv"), plain);
}

// A vault made before key slots: its key is the derivation's output. It
// opens as ever, and a new passphrase gives it the new form.
TEST_F(KeyChange, AVaultMadeBeforeKeySlotsGetsThemWithANewPassphrase) {
  namespace vc = vault_crypto;
  VaultKeyLines lines{vc::newKdfParams(), {}, {}, {}, {}};
  lines.check = vc::computeCheckValue(vc::deriveVaultKey(vc::SecureBuffer::copyOf("first passphrase"), lines.params));
  writeFile("vault.khv", composeVaultLines(composeVaultKeyLines(lines)));
  ASSERT_EQ(keyhold({"add", "keys"}, "pass").status, 0);
  ASSERT_THAT(readFile("vault.khv"), Not(HasSubstr("key_slot_passphrase=")));
  const VaultView before = viewOf("pass", 1, {"id_big", "id_ed25519.pub", "empty.key"});

  ASSERT_EQ(keyhold({"passwd"}, "pass", "pass2").status, 0);
  EXPECT_THAT(readFile("vault.khv"), HasSubstr("key_slot_passphrase="));
  EXPECT_EQ(viewOf("pass2", 1, {"id_big", "id_ed25519.pub", "empty.key"}), before);
}

}  // namespace
