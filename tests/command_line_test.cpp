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

// Compared byte for byte against the start of the help output, so every character here counts, the
// blank lines included.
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
  // Every spelling of help, each followed by a word that must be ignored.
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
  // Printing help must not create a vault in the scratch directory.
  EXPECT_FALSE(fs::exists("vault.khv"));
}

TEST(CommandLine, VersionPrintsTheThreeLineBanner) {
  ScratchDir dir;
  for (const char* flag : {"--version", "-v"}) {
    const auto run = runKeyhold({flag});
    EXPECT_EQ(run.status, 0);
    // The build line changes with each build, so it is matched by pattern. It holds a month
    // abbreviation, a day padded to two columns with a blank, a four-digit year, then hours,
    // minutes and seconds.
    EXPECT_THAT(run.out, testing::MatchesRegex("Keyhold v1\\.3\\.0 SMART-METADATA EDITION\n"
                                               "Harrowgate  Quantum-safe tools\n"
                                               "Build: (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                                               "[ 123][0-9] [0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9]\n"));
    EXPECT_EQ(run.err, "");
  }
}

TEST(CommandLine, UnknownCommandOrMissingOperandIsAUsageError) {
  ScratchDir dir;
  // Command words are matched exactly. Wrong case, a trailing blank, an empty word, an unknown
  // option or a missing operand all fall to the usage error.
  const std::vector<std::vector<std::string>> cases = {
      {"add"}, {"extract"}, {"ADD", "keys"}, {"-x"}, {""}, {"--HELP"}, {"list "}, {"add "}};
  for (const auto& args : cases) {
    const auto run = runKeyhold(args);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err, "Comando invalido.\n\n") << args[0];
    // Besides the error line on standard error, the full help goes to standard output.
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
    // A newline on standard input answers any question the import asks.
    const auto run = runKeyhold(c.args, "\n");
    // 1 % size picks the second word when there are two or more words, and the first when there is
    // one: for {"list"} it is 1 % 1 = 0.
    EXPECT_EQ(run.status, c.status) << c.args[0] << " " << c.args[1 % c.args.size()];
    EXPECT_EQ(run.err, c.err) << c.args[0];
  }
}

// The words after a command, as each grammar reads them: the first
// commands take their operand as it is and read an option only right after
// it (a usage error there is one line); the others take --help anywhere and
// follow a usage error, which names the first word it found wrong, with
// their usage.
TEST(CommandLine, EachGrammarReadsTheWordsAfterTheCommandAsBefore) {
  ScratchDir dir;
  fs::create_directory("keys");
  testing_support::writeFile("keys/client_kyber.prv", "kyber private");
  ASSERT_EQ(runKeyhold({"add", "keys"}).status, 0);
  const std::string usage = runKeyhold({"--help"}).out;
  const auto usageOf = [](const std::string& command) { return runKeyhold({command, "--help"}).out; };
  // 13 bytes is the length of "kyber private", the content written above.
  const std::string extracted = "[Keyhold] Extraido para restore/client_kyber.prv (13 bytes)\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // The older commands take their first word literally: extract looks for a file named --import,
  // and add looks for a directory named --help. The newer commands reject a stray word and append
  // their own usage to the error.
  const std::vector<Case> cases = {
      {{"extract", "client_kyber.prv", "--import"}, 2, "", "keyhold extract: falta o valor da opcao --import\n"},
      {{"extract", "client_kyber.prv", "--import="}, 2, "", "keyhold extract: numero de importacao invalido: \n"},
      {{"extract", "client_kyber.prv", "--import", "--"}, 2, "", "keyhold extract: numero de importacao invalido: --\n"},
      {{"extract", "client_kyber.prv", "--import", "0", "x"}, 2, "", "keyhold extract: numero de importacao invalido: 0\n"},
      {{"extract", "client_kyber.prv", "--import=1", "--import", "0"}, 0, extracted, ""},
      {{"extract", "client_kyber.prv", "--bogus", "--import", "0"}, 0, extracted, ""},
      {{"extract", "client_kyber.prv", "--help"}, 0, extracted, ""},
      {{"extract", "--import", "1", "client_kyber.prv"}, 1, "", "[Keyhold] Arquivo --import nao encontrado no vault.\n"},
      {{"add", "--help"}, 1, "", "Diretrio invalido: --help\n"},
      {{"help", "--bogus"}, 0, usage, ""},
      {{"-v", "--bogus"}, 0, runKeyhold({"--version"}).out, ""},
      {{"verify", "-h"}, 2, "", "keyhold verify: argumento inesperado: -h\n" + usageOf("verify")},
      {{"files", "--", "x"}, 2, "", "keyhold files: argumento inesperado: x\n" + usageOf("files")},
      {{"verify", "a", "--", "b"}, 2, "", "keyhold verify: argumento inesperado: a\n" + usageOf("verify")},
      {{"restore", "1", "d", "--help"}, 0, usageOf("restore"), ""},
      {{"cat", "--import"}, 2, "", "keyhold cat: falta o valor da opcao --import\n" + usageOf("cat")},
      {{"cat", "--", "-x"}, 1, "", "[Keyhold] Arquivo -x nao encontrado no vault.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Each case starts without a restore directory, so files extracted by an earlier case cannot
    // carry over.
    fs::remove_all("restore");
    const auto run = runKeyhold(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.err, c.err);
  }
}

TEST(CommandLine, AnErrorEscapingACommandIsOneLineAndStatusOne) {
  ScratchDir dir;
  // A size field that is not a number makes parsing throw. The exception's text reaches standard
  // error as one line.
  testing_support::writeFile("vault.khv", "#ENTRY_BEGIN\nfile=k\nsize=zz\n#DATA_BEGIN\n\n#DATA_END\n");
  const auto run = runKeyhold({"extract", "k"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Erro: invalid stoull argument\n");
  EXPECT_EQ(run.out, "");
  // The parse fails before anything is extracted, so no restore directory appears.
  EXPECT_FALSE(fs::exists("restore"));
}

}  // namespace

namespace {

// Standard input and output are pipes here: nothing is drawn into them.
TEST(CommandLine, TheWizardWithoutATerminalRefusesAtOnce) {
  ScratchDir dir;
  // Running with no command and running with the word wizard both start the wizard.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"wizard"}}) {
    // Input that would answer the screens (a newline, then Esc) must go unread, because the
    // refusal comes before any screen.
    const auto run = runKeyhold(args, "\n\x1b");
    EXPECT_EQ(run.status, 1) << args.size();
    EXPECT_EQ(run.err, "Erro: o assistente precisa de um terminal na entrada e na saida padrao.\n");
    EXPECT_EQ(run.out, "");
  }
  // The refusal creates nothing in the directory, not even a vault.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

}  // namespace
