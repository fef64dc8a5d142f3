// KEYHOLD_VAULT: every command opens and names the vault it chooses, and
// the current directory's vault.khv is left alone.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using namespace fixtures;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// Sets KEYHOLD_VAULT for the commands run while it lives.
class ChosenVault {
 public:
  // Overwrites any value already set, so the newest instance decides. The destructor unsets the
  // variable instead of restoring an earlier value.
  explicit ChosenVault(const std::string& path) { setenv("KEYHOLD_VAULT", path.c_str(), 1); }
  ~ChosenVault() { unsetenv("KEYHOLD_VAULT"); }
  // Copying is deleted so that each setting is unset exactly once.
  ChosenVault(const ChosenVault&) = delete;
  ChosenVault& operator=(const ChosenVault&) = delete;
};

// The contents of the local vault.khv; comparing against them afterwards shows whether any command
// wrote there.
const std::string kDecoy = blockHead("2020-01-01 00:00:00", "decoy") + entry("k.prv", "decoy bytes") + kBlockEnd;

// Each command runs once with a relative path and once with an absolute path. Every command must
// succeed against the chosen vault while the local vault.khv stays byte for byte the same.
TEST(VaultLocation, EveryCommandUsesTheChosenVaultAndLeavesTheLocalOneAlone) {
  ScratchDir dir;
  writeFile("vault.khv", kDecoy);
  fs::create_directories("elsewhere");
  fs::create_directories("keys");
  writeFile("keys/k.prv", "chosen bytes");
  // Relative to the current directory, and absolute.
  for (const std::string& path : {std::string("elsewhere/my.khv"), (dir.path() / "elsewhere/abs.khv").string()}) {
    SCOPED_TRACE(path);
    ChosenVault chosen(path);
    struct Case {
      std::vector<std::string> args;
      std::string outHas;
    };
    // An empty outHas matches any output, so for add and extract only the exit status is checked.
    // "chosen bytes" is 12 bytes, the figure verify reports.
    const std::vector<Case> cases = {
        {{"init"}, "[Keyhold] Vault pronto: " + path + " (sem cifra)\n"},
        {{"add", "keys"}, ""},
        {{"list"}, " | keys\n"},
        {{"files"}, "k.prv"},
        {{"cat", "k.prv"}, "chosen bytes"},
        {{"verify"}, "[Keyhold] Verificado: 1 importacoes, 1 arquivos, 12 bytes conferidos, 0 problemas\n"},
        {{"verify", "--json"}, "{\"imports\":1,\"files\":1,\"bytes_checked\":12,"},
        {{"extract", "k.prv"}, ""},
        {{"restore", "last", "out"}, "[Keyhold] Restaurado: out/k.prv (12 bytes)\n"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::PrintToString(c.args));
      const auto run = runKeyhold(c.args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_THAT(run.out, HasSubstr(c.outHas));
    }
    // The files restored stay under the current directory.
    EXPECT_EQ(readFile("restore/k.prv"), "chosen bytes");
    EXPECT_EQ(readFile("out/k.prv"), "chosen bytes");
    EXPECT_THAT(readFile(path), HasSubstr("chosen bytes"));
    // The vault that init created has owner read and write only and no other permission bits.
    EXPECT_EQ(fs::status(path).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Cleared so that the next path's extract and restore write afresh.
    fs::remove_all("restore");
    fs::remove_all("out");
  }
  EXPECT_EQ(readFile("vault.khv"), kDecoy);

  // A vault inside the directory imported is not stored in itself.
  {
    // The vault lies inside the directory being added, so add must skip in.khv and store only
    // k.prv.
    ChosenVault inside("keys/in.khv");
    ASSERT_EQ(runKeyhold({"add", "keys"}).status, 0);
    const auto files = runKeyhold({"files", "--json"});
    EXPECT_THAT(files.out, HasSubstr("\"name\":\"k.prv\""));
    EXPECT_THAT(files.out, testing::Not(HasSubstr("in.khv")));
  }

  // Set but empty: the current directory's vault, as when unset.
  ChosenVault empty("");
  EXPECT_THAT(runKeyhold({"list"}).out, HasSubstr("| decoy\n"));
}

TEST(VaultLocation, MessagesNameTheChosenVault) {
  ScratchDir dir;
  fs::create_directories("v");
  ChosenVault chosen("v/k.khv");
  // A non-empty vault with trailing junk. init refuses to touch it, list warns that it is damaged,
  // and verify --authenticate finds it unencrypted. Each message names the path as it was given.
  writeFile("v/k.khv", kDecoy + "junk\n");
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"init"}, "[Keyhold] v/k.khv ja existe e nao esta vazio: nada foi alterado.\n"},
      {{"list"}, "[Keyhold] Aviso: v/k.khv danificado, "},
      {{"verify", "--authenticate"}, "[Keyhold] v/k.khv nao e cifrado: nao ha autenticidade a conferir.\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_THAT(runKeyhold(c.args).err, StartsWith(c.err));
  }

  // An encrypted vault: the wrong passphrase names it too.
  writeFile("pass", "right\n");
  writeFile("wrong", "wrong\n");
  ChosenVault encrypted("v/e.khv");
  // Set in the test's own environment so the commands run below read their passphrase from "pass".
  setenv("KEYHOLD_PASSPHRASE_FILE", "pass", 1);
  const auto init = runKeyhold({"init", "--encrypt"});
  EXPECT_EQ(init.out, "[Keyhold] Vault pronto: v/e.khv (cifrado)\n") << init.err;
  fs::create_directories("keys");
  writeFile("keys/k.prv", "sealed bytes");
  EXPECT_EQ(runKeyhold({"add", "keys"}).status, 0);
  // Pointing at the wrong passphrase file, cat must fail, and the error names the chosen encrypted
  // vault.
  setenv("KEYHOLD_PASSPHRASE_FILE", "wrong", 1);
  EXPECT_EQ(runKeyhold({"cat", "k.prv"}).err, "Erro: Senha incorreta para v/e.khv.\n");
  // Unset so that later tests start without a passphrase file.
  unsetenv("KEYHOLD_PASSPHRASE_FILE");
}

TEST(VaultLocation, AMissingDirectoryIsAnErrorForEveryCommand) {
  ScratchDir dir;
  writeFile("vault.khv", kDecoy);
  writeFile("file", "not a directory");
  fs::create_directories("keys");
  writeFile("keys/k.prv", "bytes");
  const struct {
    std::string path;
    std::string err;
  } places[] = {
      {"nowhere/v.khv", "Erro: o diretorio do vault nao existe: nowhere\n"},
      {"file/v.khv", "Erro: o diretorio do vault nao e um diretorio: file\n"},
  };
  // Every command, wizard included, must exit 1 with that one error line and print nothing on
  // standard output.
  const std::vector<std::vector<std::string>> commands = {
      {"init"},       {"add", "keys"},   {"list"},         {"files"},           {"verify"},
      {"verify", "--json"}, {"cat", "k.prv"}, {"extract", "k.prv"}, {"restore", "last"}, {"wizard"}};
  for (const auto& place : places) {
    ChosenVault chosen(place.path);
    for (const auto& args : commands) {
      SCOPED_TRACE(place.path + " " + testing::PrintToString(args));
      const auto run = runKeyhold(args);
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, place.err);
    }
    // A usage error is still one.
    EXPECT_EQ(runKeyhold({"restore"}).status, 2);
  }
  // No command created the missing directory, none made a restore directory, and the local vault
  // stayed unchanged.
  EXPECT_FALSE(fs::exists("nowhere"));
  EXPECT_FALSE(fs::exists("restore"));
  EXPECT_EQ(readFile("vault.khv"), kDecoy);
}

}  // namespace
