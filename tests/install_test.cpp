// What installing keyhold gives a user: the binary, the manual page and the
// bash completion under the prefix; a page that renders cleanly; and a
// completion that offers commands, import numbers and stored names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::UnorderedElementsAre;
using testing_support::keyholdBinary;
using testing_support::linesOf;
using testing_support::onPath;
using testing_support::RunResult;
using testing_support::runKeyhold;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

const std::string kCompletionSource = std::string(KEYHOLD_SOURCE_DIR) + "/completion/keyhold.bash";

// Runs the completion function as bash would for `line` typed with the
// cursor at its end. `text` is what bash passes as the word to complete:
// the tail after the last ':' or '=' or an open quote. keyhold is found on
// the PATH through `binDir`, in the current directory's vault.
struct Completion {
  int status = -1;
  std::vector<std::string> words;
  std::string err;
};

Completion complete(const std::string& line, const std::string& text, const fs::path& binDir) {
  static const char* const kScript = R"(
    source "$1" || exit 97
    PATH=$2:$PATH
    COMP_LINE=$3 COMP_POINT=${#3}
    read -ra COMP_WORDS <<<"$3"
    [[ $3 == *' ' ]] && COMP_WORDS+=('')
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    _keyhold keyhold "$4" "${COMP_WORDS[COMP_CWORD - 1]}" || exit 98
    ((${#COMPREPLY[@]} == 0)) || printf '%s\n' "${COMPREPLY[@]}"
  )";
  const RunResult run = runProgram({"bash", "-c", kScript, "bash", kCompletionSource, binDir.string(), line, text});
  return {run.status, linesOf(run.out), run.err};
}

// A scratch directory with `keyhold` on a PATH of its own.
class InstallCompletionTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!onPath("bash")) GTEST_SKIP() << "bash is not installed";
    fs::create_directory(binDir);
    fs::create_symlink(keyholdBinary(), binDir / "keyhold");
  }
  Completion complete(const std::string& line, const std::string& text) {
    return ::complete(line, text, binDir);
  }
  void importDirectory(const std::string& dir, const std::vector<std::string>& names) {
    fs::create_directory(dir);
    for (const auto& name : names) writeFile(fs::path(dir) / name, "key bytes of " + name);
    const RunResult run = runKeyhold({"add", dir});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  ScratchDir scratch;
  const fs::path binDir = scratch.path() / "bin";
};

TEST(InstallTest, PlacesBinaryManualPageAndCompletionUnderThePrefix) {
  ScratchDir scratch;
  const fs::path prefix = scratch.path() / "prefix";
  const RunResult install =
      runProgram({KEYHOLD_CMAKE_COMMAND, "--install", KEYHOLD_BUILD_DIR, "--prefix", prefix.string()});
  ASSERT_EQ(install.status, 0) << install.out << install.err;

  const fs::path binary = prefix / "bin/keyhold";
  const fs::path page = prefix / "share/man/man1/keyhold.1.gz";
  const fs::path completion = prefix / "share/bash-completion/completions/keyhold";
  ASSERT_TRUE(fs::is_regular_file(binary));
  ASSERT_TRUE(fs::is_regular_file(page));
  ASSERT_TRUE(fs::is_regular_file(completion));

  const RunResult version = runProgram({binary.string(), "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, testing::StartsWith("Keyhold v1.3.0"));

  const RunResult registered =
      runProgram({"bash", "-c", "source \"$1\" && complete -p keyhold", "bash", completion.string()});
  EXPECT_EQ(registered.status, 0) << registered.err;
  EXPECT_EQ(registered.out, "complete -F _keyhold keyhold\n");
  EXPECT_EQ(registered.err, "");

  if (!onPath("man")) GTEST_SKIP() << "man is not installed";
  const RunResult rendered =
      runProgram({"env", "MANWIDTH=80", "LC_ALL=C.UTF-8", "man", "--warnings", "-l", page.string()});
  EXPECT_EQ(rendered.status, 0);
  EXPECT_EQ(rendered.err, "") << "the page renders with warnings";
  for (const char* heading : {"NAME", "SYNOPSIS", "COMMANDS", "EXIT STATUS", "ENVIRONMENT", "FILES", "VAULT FORMAT", "EXAMPLES"})
    EXPECT_THAT(rendered.out, testing::HasSubstr(std::string("\n") + heading + "\n")) << heading;
  for (const char* text : {"keyhold verify", "keyhold cat client.prv | ssh-add -", "keyhold 1.3.0"})
    EXPECT_THAT(rendered.out, testing::HasSubstr(text)) << text;
}

TEST_F(InstallCompletionTest, OffersCommandsAndEachCommandsOptions) {
  const struct {
    const char* line;
    const char* text;
    std::vector<std::string> words;
  } cases[] = {
      {"keyhold ve", "ve", {"verify"}},
      {"keyhold e", "e", {"extract", "encrypt"}},
      {"keyhold ex", "ex", {"extract"}},
      {"keyhold ",
       "",
       {"add", "list", "extract", "files", "cat", "verify", "restore", "init", "audit", "merge", "forget", "passwd",
        "recovery-key", "encrypt", "wizard", "help"}},
      {"keyhold audit --", "--", {"--within", "--open", "--json", "--help"}},
      {"keyhold init --", "--", {"--encrypt", "--recovery-key", "--output", "--help"}},
      {"keyhold --v", "--v", {"--version"}},
      {"keyhold files --", "--", {"--json", "--help"}},
      {"keyhold verify --", "--", {"--authenticate", "--json", "--help"}},
      {"keyhold cat --im", "--im", {"--import"}},
      {"keyhold restore --", "--", {"--help", "--"}},
      {"keyhold merge --", "--", {"--help", "--"}},
      {"keyhold forget --", "--", {"--import", "--yes", "--help", "--"}},
      {"keyhold recovery-key --", "--", {"--output", "--help"}},
      {"keyhold list ", "", {}},
  };
  for (const auto& c : cases) {
    const Completion got = complete(c.line, c.text);
    EXPECT_EQ(got.status, 0) << c.line;
    EXPECT_EQ(got.err, "") << c.line;
    EXPECT_THAT(got.words, ElementsAreArray(c.words)) << c.line;
  }
}

TEST_F(InstallCompletionTest, OffersDirectoriesAfterAddAndAsTheRestoreTarget) {
  fs::create_directory("keys dir");
  writeFile("kept.bin", "not a directory");
  EXPECT_THAT(complete("keyhold add ke", "ke").words, ElementsAre("keys dir"));
  // merge takes another vault: any file.
  EXPECT_THAT(complete("keyhold merge ke", "ke").words, testing::UnorderedElementsAre("keys dir", "kept.bin"));
  importDirectory("keys dir", {"client_kyber.prv"});
  EXPECT_THAT(complete("keyhold restore 1 ke", "ke").words, ElementsAre("keys dir"));
  EXPECT_THAT(complete("keyhold restore 1 keys\\ dir/ ", "").words, ElementsAre());
}

TEST_F(InstallCompletionTest, OffersImportNumbersFromTheVaultAndNothingWithoutOne) {
  for (const char* line : {"keyhold restore ", "keyhold cat --import "}) {
    const Completion none = complete(line, "");
    EXPECT_EQ(none.status, 0) << line;
    EXPECT_EQ(none.err, "") << line;
    EXPECT_THAT(none.words, ElementsAre()) << line;
  }

  importDirectory("a", {"client_kyber.prv"});
  importDirectory("b", {"server_kyber.pub"});
  importDirectory("c", {"client_kyber.prv"});
  EXPECT_THAT(complete("keyhold restore ", "").words, ElementsAre("1", "2", "3", "last"));
  EXPECT_THAT(complete("keyhold restore l", "l").words, ElementsAre("last"));
  EXPECT_THAT(complete("keyhold cat --import ", "").words, ElementsAre("1", "2", "3", "last"));
  EXPECT_THAT(complete("keyhold forget --import ", "").words, ElementsAre("1", "2", "3", "last"));
  // After '=' the shell replaces only what follows it.
  EXPECT_THAT(complete("keyhold cat --import=", "").words, ElementsAre("1", "2", "3", "last"));
  EXPECT_THAT(complete("keyhold cat -- --import ", "").words, ElementsAre());
}

TEST_F(InstallCompletionTest, OffersStoredNamesWithBlanksAndHighBytesOnce) {
  importDirectory("a", {"client_kyber.prv", "my key.pub", "\xff\xfe raw.bin"});
  importDirectory("b", {"my key.pub", "it's \"q\".pub"});
  if (runKeyhold({"files", "--json"}).status != 0) GTEST_SKIP() << "this keyhold has no `files --json` yet";

  EXPECT_THAT(complete("keyhold extract my", "my").words, ElementsAre("my key.pub"));
  EXPECT_THAT(complete("keyhold cat my\\ k", "my\\ k").words, ElementsAre("my key.pub"));
  EXPECT_THAT(complete("keyhold cat \"my k", "my k").words, ElementsAre("my key.pub"));
  EXPECT_THAT(complete("keyhold cat it", "it").words, ElementsAre("it's \"q\".pub"));
  EXPECT_THAT(complete("keyhold cat --import 2 ", "").words,
              UnorderedElementsAre("client_kyber.prv", "my key.pub", "\xff\xfe raw.bin", "it's \"q\".pub"));
  EXPECT_THAT(complete("keyhold extract \xff", "\xff").words, ElementsAre("\xff\xfe raw.bin"));
  EXPECT_THAT(complete("keyhold cat client_kyber.prv ", "").words, ElementsAre());
}

// Names are read from `keyhold files --json`; a stand-in keyhold prints a
// hand-written document with the traps a line parser falls into: a name
// spelt inside an origin, blanks, a high byte, a name stored twice.
TEST_F(InstallCompletionTest, ReadsNamesFromTheJsonOfFiles) {
  const fs::path fake = binDir / "keyhold";
  fs::remove(fake);
  writeFile(fake, R"(#!/bin/sh
[ "$1 $2" = "files --json" ] || exit 1
cat <<'EOF'
[
  {"import": 1, "datetime": "2026-01-03 11:40:06", "origin": "x\", \"name\": \"evil", "name": "my  key.prv", "size": 3},
  {"import":2,"datetime":"2026-01-03 11:40:07","origin":"o","name":"host:22=a\udcff.pub","size":3},
  {"import":2,"datetime":"2026-01-03 11:40:07","origin":"o","name":"my  key.prv","size":3}
]
EOF
)");
  fs::permissions(fake, fs::perms::owner_all);

  EXPECT_THAT(complete("keyhold cat ", "").words, ElementsAre("my  key.prv", "host:22=a\xff.pub"));
  EXPECT_THAT(complete("keyhold extract my\\ ", "my\\ ").words, ElementsAre("my  key.prv"));
  // The shell replaces only what follows the last ':' or '='.
  EXPECT_THAT(complete("keyhold cat host:", "").words, ElementsAre("22=a\xff.pub"));
  EXPECT_THAT(complete("keyhold cat host:22=", "").words, ElementsAre("a\xff.pub"));
  EXPECT_THAT(complete("keyhold cat e", "e").words, ElementsAre());
}

// keyhold writes a byte that is not valid UTF-8 as the lone surrogate
// \udcXX; the completion must give back the stored bytes exactly.
TEST(InstallCompletionJson, DecodesEscapesToTheStoredBytes) {
  if (!onPath("bash")) GTEST_SKIP() << "bash is not installed";
  const struct {
    const char* json;
    const char* bytes;
  } cases[] = {
      {R"(plain.prv)", "plain.prv"},
      {R"(\udcff\udcfe raw.bin)", "\xff\xfe raw.bin"},
      {R"(caf\u00e9 \ud83d\ude00)", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {R"(\"q\" \\ \/ \t\u001b)", "\"q\" \\ / \t\x1b"},
      {R"(back\\udcff)", "back\\udcff"},
  };
  for (const auto& c : cases) {
    const RunResult run = runProgram({"bash", "-c", "source \"$1\" && _keyhold_json_unescape \"$2\" && printf %s \"$REPLY\"",
                                      "bash", kCompletionSource, c.json});
    EXPECT_EQ(run.status, 0) << c.json;
    EXPECT_EQ(run.out, c.bytes) << c.json;
  }
}

}  // namespace
