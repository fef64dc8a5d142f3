// The command line as a user meets it: the built binary, run in a scratch directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using testing_support::runKeyhold;
using testing_support::ScratchDir;

namespace {

const std::string kUsage =
    "Keyhold v1.3.0 SMART-METADATA EDITION\n"
    "Harrowgate  Quantum-safe tools\n\n"
    "Secure post-quantum key vault with SMART metadata detection for:\n"
    "  - Orvane\n"
    "  - Pellisor\n"
    "  - Tamberly\n\n"
    "Usage:\n"
    "  Keyhold add <dir_keys>\n"
    "      Scan all regular files inside <dir_keys>, store them inside vault.khv,\n"
    "      computing CRC32 and asking SMART questions when needed.\n\n"
    "  Keyhold list\n"
    "      List stored entries as: datetime | origin.\n\n"
    "  Keyhold extract <nome_arquivo>\n"
    "      Restore <nome_arquivo> from vault into ./restore/<nome_arquivo>.\n\n"
    "Options:\n"
    "  --help, -h, help      Show this help and exit.\n"
    "  --version, -v         Show version information and exit.\n\n"
    "Notes:\n"
    "  - SMART metadata tries to infer:\n"
    "      * tool:   Orvane / Pellisor / Tamberly / Unknown\n"
    "      * scheme: ML-KEM-1024, Dilithium, AES-256-GCM, etc.\n"
    "      * type:   private_key, public_key, shared_secret, symmetric_key, generic_file\n"
    "      * role:   client / server\n"
    "  - When there is doubt, Keyhold asks interactively (y/n or menu 0/1/2).\n";

TEST(CommandLine, HelpPrintsTheUsageTextAndTouchesNoVault) {
  ScratchDir dir;
  for (const char* flag : {"--help", "-h", "help"}) {
    const auto run = runKeyhold({flag, "ignored"});
    EXPECT_EQ(run.status, 0) << flag;
    EXPECT_EQ(run.out.substr(0, kUsage.size()), kUsage) << flag;
    // The added commands follow in a block of their own.
    EXPECT_THAT(run.out.substr(kUsage.size()), testing::StartsWith("\nMore commands:\n")) << flag;
    for (const char* added : {"verify", "files", "cat", "restore"})
      EXPECT_THAT(run.out.substr(kUsage.size()), testing::HasSubstr("  Keyhold " + std::string(added))) << flag;
    EXPECT_EQ(run.err, "") << flag;
  }
  EXPECT_FALSE(fs::exists("vault.khv"));
}

TEST(CommandLine, VersionPrintsTheThreeLineBanner) {
  ScratchDir dir;
  for (const char* flag : {"--version", "-v"}) {
    const auto run = runKeyhold({flag});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, testing::MatchesRegex("Keyhold v1\\.3\\.0 SMART-METADATA EDITION\n"
                                               "Harrowgate  Quantum-safe tools\n"
                                               "Build: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                               "[ 123][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n"));
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLine, UnknownCommandOrMissingOperandIsAUsageError) {
  ScratchDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"add"}, {"extract"}, {"ADD", "keys"}, {"-x"}, {""}, {"--HELP"}, {"list "}, {"add "}};
  for (const auto& args : cases) {
    const auto run = runKeyhold(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err, "Comando invalido.\n\n") << args[0];
    EXPECT_EQ(run.out, runKeyhold({"--help"}).out) << args[0];
  }
  EXPECT_FALSE(fs::exists("vault.khv"));
}

TEST(CommandLine, ExitStatusTellsCompletedFromRefused) {
  ScratchDir dir;
  fs::create_directory("keys");
  testing_support::writeFile("keys/a.txt", "abc");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"list"}, 1, "Vault vazio ou inexistente.\n"},
      {{"extract", "a.txt"}, 1, "Vault nao encontrado.\n"},
      {{"add", "missing"}, 1, "Diretrio invalido: missing\n"},
      {{"add", "keys", "ignored"}, 0, ""},
      {{"list", "ignored"}, 0, ""},
      {{"extract", "a.txt", "ignored"}, 0, ""},
      {{"extract", "b.txt"}, 1, "[Keyhold] Arquivo b.txt nao encontrado no vault.\n"},
  };
  for (const auto& c : cases) {
    const auto run = runKeyhold(c.args, "\n");
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1 % c.args.size()];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
}

TEST(CommandLine, AnErrorEscapingACommandIsOneLineAndStatusOne) {
  ScratchDir dir;
  testing_support::writeFile("vault.khv", "#ENTRY_BEGIN\nfile=k\nsize=zz\n#DATA_BEGIN\n\n#DATA_END\n");
  const auto run = runKeyhold({"extract", "k"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Erro: invalid stoull argument\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists("restore"));
}

}  // namespace

namespace {

// Standard input and output are pipes here: nothing is drawn into them.
TEST(CommandLine, TheWizardWithoutATerminalRefusesAtOnce) {
  ScratchDir dir;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"wizard"}}) {
    const auto run = runKeyhold(args, "\n\x1b");
    EXPECT_EQ(run.status, 1) << args.size();
    EXPECT_EQ(run.err, "Erro: o assistente precisa de um terminal na entrada e na saida padrao.\n");
    EXPECT_EQ(run.out, "");
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
