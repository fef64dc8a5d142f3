// The zsh and fish completions, run by the shells themselves: zsh's
// completion system in an interactive shell on a pseudo-terminal, fish's
// `complete -C`. keyhold is found on a PATH of its own, in the current
// directory's vault, as a user's shell would find it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::UnorderedElementsAre;
using testing::UnorderedElementsAreArray;
using testing_support::keyholdBinary;
using testing_support::linesOf;
using testing_support::onPath;
using testing_support::readFile;
using testing_support::RunResult;
using testing_support::runKeyhold;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

const std::string kCompletionDir = std::string(KEYHOLD_SOURCE_DIR) + "/completion";

// What the shell offered for a line typed with the cursor at its end, and
// (zsh) the line after one Tab.
struct Offered {
  int status = -1;
  std::vector<std::string> words;
  std::string line;
  std::string err;
};

// An interactive zsh on a pseudo-terminal (zsh's own zpty) whose first
// prompt types `line`, presses Tab once, and exits. Every word the
// completion functions add that matches what is typed is logged, unquoted,
// through a wrapper of compadd; the line after Tab shows how zsh quoted it.
const char* const kZshRc = R"(
fpath=($KH_COMPLETION_DIR $fpath)
autoload -Uz compinit && compinit -u -D
compadd() {
  local a
  for a in "$@"; do
    [[ $a == -- ]] && break
    [[ $a == -[^-]#[OAD]* ]] && { builtin compadd "$@"; return; }
  done
  local -a matched
  builtin compadd -O matched "$@"
  (( $#matched )) && print -rl -- $matched >> $KH_OUT/matches
  builtin compadd "$@"
}
keyhold-test-tab() {
  BUFFER=$KH_LINE
  CURSOR=$#BUFFER
  zle complete-word
  print -r -- "$BUFFER" > $KH_OUT/line
  BUFFER=exit
  zle accept-line
}
zle -N zle-line-init keyhold-test-tab
)";

const char* const kZshDriver = R"(
zmodload zsh/zpty || exit 97
zpty keyhold zsh -i || exit 98
local out
while zpty -r keyhold out; do :; done
zpty -d keyhold
)";

// zsh's completion functions may add one word more than once (once per
// tag tried); a word offered is what counts.
std::vector<std::string> uniqueInOrder(const std::vector<std::string>& words) {
  std::vector<std::string> unique;
  for (const auto& w : words)
    if (std::find(unique.begin(), unique.end(), w) == unique.end()) unique.push_back(w);
  return unique;
}

class ShellCompletionTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(binDir);
    fs::create_symlink(keyholdBinary(), binDir / "keyhold");
    fs::create_directory(zdotdir);
    writeFile(zdotdir / ".zshrc", kZshRc);
  }

  Offered zsh(const std::string& line) {
    if (!onPath("zsh")) return {};
    const fs::path out = scratch.path() / "zsh-out";
    fs::remove_all(out);
    fs::create_directory(out);
    const RunResult run = runProgram({"env", "PATH=" + binDir.string() + ":" + getenv("PATH"),
                                      "ZDOTDIR=" + zdotdir.string(), "KH_COMPLETION_DIR=" + kCompletionDir,
                                      "KH_OUT=" + out.string(), "KH_LINE=" + line, "TERM=dumb", "timeout", "20",
                                      "zsh", "-f", "-c", kZshDriver});
    Offered offered{run.status, uniqueInOrder(linesOf(fs::exists(out / "matches") ? readFile(out / "matches") : "")),
                    fs::exists(out / "line") ? readFile(out / "line") : "", run.err};
    if (!offered.line.empty()) offered.line.pop_back();
    return offered;
  }

  // fish prints each candidate, then a tab and its description.
  Offered fish(const std::string& line) {
    const RunResult run =
        runProgram({"env", "PATH=" + binDir.string() + ":" + getenv("PATH"), "timeout", "20", "fish",
                    "--no-config", "-c", "source $argv[1]; and complete -C $argv[2]",
                    (fs::path(kCompletionDir) / "keyhold.fish").string(), line});
    Offered offered{run.status, {}, "", run.err};
    for (const auto& l : linesOf(run.out)) offered.words.push_back(l.substr(0, l.find('\t')));
    return offered;
  }

  void importDirectory(const std::string& dir, const std::vector<std::string>& names) {
    fs::create_directory(dir);
    for (const auto& name : names) writeFile(fs::path(dir) / name, "key bytes of " + name);
    const RunResult run = runKeyhold({"add", dir});
    ASSERT_EQ(run.status, 0) << run.err;
  }

  ScratchDir scratch;
  const fs::path binDir = scratch.path() / "bin";
  const fs::path zdotdir = scratch.path() / "zdotdir";
};

struct Case {
  const char* line;
  std::vector<std::string> words;
};

void expectOffers(const char* shell, const Offered& got, const Case& c) {
  EXPECT_EQ(got.status, 0) << shell << ": " << c.line << "\n" << got.err;
  EXPECT_EQ(got.err, "") << shell << ": " << c.line;
  EXPECT_THAT(got.words, UnorderedElementsAreArray(c.words)) << shell << ": " << c.line;
}

TEST_F(ShellCompletionTest, OffersCommandsAndEachCommandsOptions) {
  const std::vector<std::string> commands = {"add",    "list",   "extract", "files",        "cat",     "verify",
                                             "restore", "init",  "audit",   "merge",        "forget",  "passwd",
                                             "recovery-key", "encrypt", "wizard", "help"};
  const Case both[] = {
      {"keyhold ", commands},
      {"keyhold ve", {"verify"}},
      {"keyhold --v", {"--version"}},
      {"keyhold init --", {"--encrypt", "--recovery-key", "--output", "--help"}},
      {"keyhold recovery-key --", {"--output", "--help"}},
      {"keyhold files --", {"--json", "--help"}},
      {"keyhold verify --", {"--authenticate", "--json", "--help"}},
      {"keyhold verify --j", {"--json"}},
      {"keyhold audit --", {"--within", "--open", "--json", "--help"}},
      {"keyhold cat --im", {"--import"}},
      {"keyhold forget --y", {"--yes"}},
      {"keyhold list ", {}},
  };
  if (onPath("zsh")) {
    for (const auto& c : both) expectOffers("zsh", zsh(c.line), c);
    // zsh ends the options itself: it offers no `--`.
    expectOffers("zsh", zsh("keyhold restore --"), {"keyhold restore --", {"--help"}});
    expectOffers("zsh", zsh("keyhold merge --"), {"keyhold merge --", {"--help"}});
    EXPECT_EQ(zsh("keyhold ve").line, "keyhold verify ");
  }
  if (onPath("fish")) {
    for (const auto& c : both) expectOffers("fish", fish(c.line), c);
    expectOffers("fish", fish("keyhold restore --"), {"keyhold restore --", {"--", "--help"}});
    expectOffers("fish", fish("keyhold merge --"), {"keyhold merge --", {"--", "--help"}});
  }
  if (!onPath("zsh") || !onPath("fish")) GTEST_SKIP() << "zsh or fish is not installed";
}

TEST_F(ShellCompletionTest, OffersImportNumbersFromTheVaultAndNothingWithoutOne) {
  const char* lines[] = {"keyhold restore ", "keyhold cat --import "};
  for (const char* line : lines) {
    if (onPath("zsh")) expectOffers("zsh", zsh(line), {line, {}});
    if (onPath("fish")) expectOffers("fish", fish(line), {line, {}});
  }

  importDirectory("a", {"client_kyber.prv"});
  importDirectory("b", {"server_kyber.pub"});
  importDirectory("c", {"client_kyber.prv"});
  const Case cases[] = {
      {"keyhold restore ", {"1", "2", "3", "last"}},
      {"keyhold restore l", {"last"}},
      {"keyhold cat --import ", {"1", "2", "3", "last"}},
      {"keyhold forget --import ", {"1", "2", "3", "last"}},
      {"keyhold cat -- --import ", {}},
  };
  for (const auto& c : cases) {
    if (onPath("zsh")) {
      const Offered got = zsh(c.line);
      expectOffers("zsh", got, c);
      EXPECT_THAT(got.words, ElementsAreArray(c.words)) << "in vault order: " << c.line;
    }
    if (onPath("fish")) {
      const Offered got = fish(c.line);
      expectOffers("fish", got, c);
      EXPECT_THAT(got.words, ElementsAreArray(c.words)) << "in vault order: " << c.line;
    }
  }
  // After '=' zsh completes the number alone, fish the whole word.
  if (onPath("zsh")) expectOffers("zsh", zsh("keyhold cat --import="), {"", {"1", "2", "3", "last"}});
  if (onPath("fish"))
    expectOffers("fish", fish("keyhold cat --import="),
                 {"", {"--import=1", "--import=2", "--import=3", "--import=last"}});
}

TEST_F(ShellCompletionTest, OffersDirectoriesAfterAddAndAsTheRestoreTarget) {
  fs::create_directory("keys dir");
  writeFile("kept.bin", "not a directory");
  importDirectory("keys dir", {"client_kyber.prv"});
  if (onPath("zsh")) {
    EXPECT_EQ(zsh("keyhold add ke").line, "keyhold add keys\\ dir/");
    EXPECT_EQ(zsh("keyhold restore 1 ke").line, "keyhold restore 1 keys\\ dir/");
    // A file is no directory: nothing to offer, and the line stays.
    EXPECT_EQ(zsh("keyhold add kep").line, "keyhold add kep");
    EXPECT_EQ(zsh("keyhold restore 1 kep").line, "keyhold restore 1 kep");
  }
  if (onPath("fish")) {
    expectOffers("fish", fish("keyhold add ke"), {"", {"keys dir/"}});
    expectOffers("fish", fish("keyhold restore 1 ke"), {"", {"keys dir/"}});
    expectOffers("fish", fish("keyhold restore 1 keys\\ dir/ "), {"", {}});
    expectOffers("fish", fish("keyhold add kep"), {"", {}});
  }
}

// merge takes another vault: a file, under whatever name.
TEST_F(ShellCompletionTest, OffersFilesAfterMerge) {
  writeFile("their vault.khv", "");
  if (onPath("zsh")) {
    EXPECT_EQ(zsh("keyhold merge th").line, "keyhold merge their\\ vault.khv ");
  }
  if (onPath("fish")) expectOffers("fish", fish("keyhold merge th"), {"", {"their vault.khv"}});
}

TEST_F(ShellCompletionTest, OffersStoredNamesWithBlanksAndHighBytesOnce) {
  importDirectory("a", {"client_kyber.prv", "my key.pub", "\xff\xfe raw.bin"});
  importDirectory("b", {"my key.pub", "it's \"q\".pub"});
  const std::vector<std::string> all = {"client_kyber.prv", "my key.pub", "\xff\xfe raw.bin", "it's \"q\".pub"};
  for (const Case& c : {Case{"keyhold cat ", all}, Case{"keyhold cat --import 2 ", all},
                        Case{"keyhold extract my", {"my key.pub"}}, Case{"keyhold cat client_kyber.prv ", {}}}) {
    if (onPath("zsh")) {
      // zsh's wrapper sees the options offered beside the operand too.
      Offered got = zsh(c.line);
      std::erase_if(got.words, [](const std::string& w) { return w.starts_with("--"); });
      expectOffers("zsh", got, c);
    }
    if (onPath("fish")) expectOffers("fish", fish(c.line), c);
  }
  if (onPath("zsh")) {
    // What zsh puts on the line, quoted as the shell reads it back.
    const struct {
      const char* typed;
      const char* completed;
    } lines[] = {
        {"keyhold extract my", "keyhold extract my\\ key.pub "},
        {"keyhold cat \"my k", "keyhold cat \"my key.pub\" "},
        {"keyhold cat it", "keyhold cat it\\'s\\ \\\"q\\\".pub "},
        {"keyhold cat \xff", "keyhold cat $'\\377'$'\\376'\\ raw.bin "},
    };
    for (const auto& l : lines) EXPECT_EQ(zsh(l.typed).line, l.completed) << l.typed;
  }
  if (onPath("fish")) {
    expectOffers("fish", fish("keyhold cat my\\ k"), {"", {"my key.pub"}});
    expectOffers("fish", fish("keyhold cat it\\'"), {"", {"it's \"q\".pub"}});
  }
}

// Names are read from `keyhold files --json`; a stand-in keyhold prints a
// hand-written document with the traps a line parser falls into: a name
// spelt inside an origin, blanks, escapes, a high byte, a name stored twice.
TEST_F(ShellCompletionTest, ReadsNamesFromTheJsonOfFiles) {
  const fs::path fake = binDir / "keyhold";
  fs::remove(fake);
  writeFile(fake, R"(#!/bin/sh
[ "$1 $2" = "files --json" ] || exit 1
cat <<'EOF'
[
  {"import": 1, "datetime": "2026-01-03 11:40:06", "origin": "x\", \"name\": \"evil", "name": "my  key.prv", "size": 3},
  {"import":2,"datetime":"2026-01-03 11:40:07","origin":"o","name":"host:22=a\udcff.pub","size":3},
  {"import":2,"datetime":"2026-01-03 11:40:07","origin":"o","name":"my  key.prv","size":3},
  {"import":2,"datetime":"2026-01-03 11:40:07","origin":"o","name":"caf\u00e9 \ud83d\ude00 \"q\" \\ \/ \u0001","size":3}
]
EOF
)");
  fs::permissions(fake, fs::perms::owner_all);
  const Case c = {"keyhold cat ", {"my  key.prv", "host:22=a\xff.pub", "caf\xc3\xa9 \xf0\x9f\x98\x80 \"q\" \\ / \x01"}};
  if (onPath("zsh")) {
    expectOffers("zsh", zsh(c.line), c);
    EXPECT_EQ(zsh("keyhold cat e").line, "keyhold cat e");
    EXPECT_EQ(zsh("keyhold cat ho").line, "keyhold cat host:22=a$'\\377'.pub ");
  }
  if (onPath("fish")) expectOffers("fish", fish(c.line), c);
  if (!onPath("zsh") || !onPath("fish")) GTEST_SKIP() << "zsh or fish is not installed";
}

}  // namespace
