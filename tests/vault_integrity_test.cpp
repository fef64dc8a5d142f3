// The vault keeps its word at its edges, end to end with the built binary:
// names that could forge entries, the vault importing itself, damaged first
// copies, output that cannot be written, interrupted extractions, and
// control bytes on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faulty_file_system.hpp"
#include "ops/console_text.hpp"
#include "ops/import_restore.hpp"
#include "ops/vault_extract.hpp"
#include "ops/vault_list.hpp"
#include "test_support.hpp"
#include "vault/vault_index.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using namespace fixtures;
using testing::HasSubstr;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// Walks the index loaded by loadVaultIndex group by group and collects each entry's file name in
// order, so a file stored by two imports appears twice. The tests compare this list to see exactly
// which names an add wrote.
std::vector<std::string> storedNames() {
  std::vector<std::string> names;
  for (const VaultGroup& group : loadVaultIndex())
    for (const VaultEntry& entry : group.entries) names.push_back(entry.file);
  return names;
}

// A file name holding line breaks could write marker lines into the line-based vault. The add must
// leave that file out, name it escaped on standard error and exit 1, while still storing the other
// file in the directory.
TEST(VaultNames, ANameTheFormatCannotHoldIsLeftOutAndSaid) {
  // Read raw, this name would close the entry after "a" and open a second entry with its own
  // datetime, origin and file=innocent.pub header. The checks below prove that no such entry is
  // ever read back.
  const std::string forged =
      "a\n#DATA_BEGIN\n\n#DATA_END\n#ENTRY_END\n\n#ENTRY_BEGIN\ndatetime=2026-01-01 00:00:00\norigin=forged\n"
      "file=innocent.pub";
  struct Case {
    std::string name;
    std::string shown;  // as standard error names it
  };
  // Besides the forged entry, a name ending in a lone carriage return and a name with one line
  // feed are refused the same way. Each is shown with the byte written as \r or \n.
  const std::vector<Case> cases = {
      {forged, "a\\n#DATA_BEGIN\\n\\n#DATA_END\\n#ENTRY_END\\n\\n#ENTRY_BEGIN\\ndatetime=2026-01-01 00:00:00\\n"
               "origin=forged\\nfile=innocent.pub"},
      {"ends in a carriage return\r", "ends in a carriage return\\r"},
      {"line\nfeed", "line\\nfeed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    ScratchDir dir;
    fs::create_directory("keys");
    writeFile("keys/" + c.name, "attacker's bytes");
    writeFile("keys/kyber.pub", "real key");
    const auto run = runKeyhold({"add", "keys"});
    EXPECT_EQ(run.status, 1);
    // Only the reason may vary between cases, and it must be lowercase letters and spaces; the
    // name itself is checked on the next line.
    EXPECT_THAT(run.err, testing::MatchesRegex("\\[Keyhold\\] Arquivo nao armazenado, o nome contem [a-z ]+: .*\n"));
    EXPECT_THAT(run.err, HasSubstr(": " + c.shown + "\n"));
    // "real key" is 8 bytes, so the total counts kyber.pub alone and none of the refused file's
    // bytes.
    EXPECT_THAT(run.out, HasSubstr("[Keyhold] Total bytes armazenados: 8\n"));
    // Exactly one stored name: the refused file is left out entirely, not stored under an escaped
    // name.
    EXPECT_THAT(storedNames(), testing::ElementsAre("kyber.pub"));
    // Neither list nor extract may find the entry the forged name describes. That shows it was
    // never parsed into a second import.
    EXPECT_EQ(runKeyhold({"list"}).out.find("forged"), std::string::npos);
    EXPECT_EQ(runKeyhold({"extract", "innocent.pub"}).status, 1);
    EXPECT_FALSE(fs::exists("restore/innocent.pub"));
  }
}

// A directory operand with a line break is refused before any write. Standard error is one exact
// line, standard output stays empty and no vault file appears.
TEST(VaultNames, ADirectoryOperandTheFormatCannotHoldIsRefusedBeforeWriting) {
  ScratchDir dir;
  const std::string directory = "keys\n#ENTRY_END";
  fs::create_directory(directory);
  writeFile(directory + "/kyber.pub", "k");
  const auto run = runKeyhold({"add", directory});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Diretrio invalido: keys\\n#ENTRY_END (contem quebra de linha)\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(fs::exists("vault.khv"));
}

// A backslash is stored as a plain byte and not as an escape. "p\q" must not come back as "q" or
// as anything else, and a trailing backslash must not change the name or the line after it.
TEST(VaultNames, ABackslashIsAByteOfTheName) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/q", "plain q");
  writeFile("keys/p\\q", "p backslash q");
  writeFile("keys/key\\", "trailing backslash");
  ASSERT_EQ(runKeyhold({"add", "keys"}).status, 0);
  // In C++ source "p\\q" is the three bytes p, \, q, and "key\\" ends in a single backslash.
  for (const char* name : {"q", "p\\q", "key\\"}) {
    SCOPED_TRACE(name);
    const auto run = runKeyhold({"extract", name});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(std::string("restore/") + name), readFile(std::string("keys/") + name));
  }
}

TEST(VaultSelf, TheOpenVaultIsNeverStoredInItself) {
  ScratchDir dir;
  writeFile("kyber.pub", "k");
  // After the first add, vault.khv is 1-byte-key sized and exists in the directory the second add
  // walks.
  ASSERT_EQ(runKeyhold({"add", "."}).status, 0);  // no vault yet: nothing to leave out
  const auto before = fs::file_size("vault.khv");
  const auto run = runKeyhold({"add", "."});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "[Keyhold] vault.khv ignorado: e o proprio vault.\n");
  // Two kyber.pub entries, one per import, and no entry for vault.khv.
  EXPECT_THAT(storedNames(), testing::ElementsAre("kyber.pub", "kyber.pub"));
  // The second import of the same 1-byte file is about as large as the first, so the file stays
  // under twice its earlier size plus a small margin. Storing the vault inside itself would add
  // all of its earlier bytes on top of that.
  EXPECT_LT(fs::file_size("vault.khv"), 2 * before + 64);

  // The same file under another name (a hard link) is the vault all the same.
  fs::create_hard_link("vault.khv", "copy.khv");
  // The hard link shares the vault's file, so both names are skipped. There is exactly one notice
  // line for each name and nothing else on standard error.
  const std::string notices = runKeyhold({"add", "."}).err;
  EXPECT_THAT(notices, HasSubstr("[Keyhold] copy.khv ignorado: e o proprio vault.\n"));
  EXPECT_THAT(notices, HasSubstr("[Keyhold] vault.khv ignorado: e o proprio vault.\n"));
  EXPECT_EQ(std::count(notices.begin(), notices.end(), '\n'), 2);
}

// Extract looks at the copies of k.prv import by import and restores the first one whose data is
// intact. It notes which import it used, or fails when none is intact.
TEST(DamagedCopies, ExtractRestoresTheFirstIntactCopy) {
  // A recorded checksum that does not match the stored bytes.
  const std::string wrongCrc = "DEADBEEF";
  struct Case {
    std::string name;
    std::string vault;
    int status;
    std::string restored;  // empty: nothing written
    std::string errStart;
  };
  // A truncated entry: the header claims 100 bytes, but the data stops after "half" with no end
  // markers.
  const std::string torn = blockHead("t1", "o1") + "file=k.prv\nsize=100\ncrc32=0\n#DATA_BEGIN\nhalf";
  // Case two has two good copies, and the single notice names import 2, the first intact one, not
  // 3. In case three every copy is bad: exit 1, and the error shows the recorded and computed
  // checksums.
  const std::vector<Case> cases = {
      {"torn first copy, whole second", torn + "\n" + blockHead("t2", "o2") + entry("k.prv", "whole") + kBlockEnd, 0,
       "whole", "[Keyhold] k.prv restaurado da importacao 2 (t2): as copias anteriores estao danificadas.\n"},
      {"bad checksum, then two good", blockHead("t1", "o1") + entry("k.prv", "bad", "", &wrongCrc) + kBlockEnd +
                                          blockHead("t2", "o2") + entry("k.prv", "second") + kBlockEnd +
                                          blockHead("t3", "o3") + entry("k.prv", "second") + kBlockEnd,
       0, "second", "[Keyhold] k.prv restaurado da importacao 2 (t2)"},
      {"every copy damaged", blockHead("t1", "o1") + entry("k.prv", "bad", "", &wrongCrc) + kBlockEnd + torn, 1, "",
       "Erro: Dados corrompidos no vault para k.prv: crc32 gravado DEADBEEF, calculado "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile("vault.khv", c.vault);
    const auto run = runKeyhold({"extract", "k.prv"});
    EXPECT_EQ(run.status, c.status);
    EXPECT_THAT(run.err, testing::StartsWith(c.errStart));
    // Each case writes exactly one line to standard error: either the notice or the error.
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    if (c.restored.empty()) {
      EXPECT_EQ(run.out, "");
      // With no intact copy, not even the restore directory is created.
      EXPECT_FALSE(fs::exists("restore"));
    } else {
      EXPECT_EQ(readFile("restore/k.prv"), c.restored);
    }
  }
}

TEST(LostOutput, OutputThatCannotBeWrittenIsAFailure) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/kyber.pub", "k");
  writeFile("vault.khv", blockHead() + entry("a", "abc") + kBlockEnd);
  // Each string is spliced into a shell command line, so "add keys" becomes two arguments.
  for (const std::string args : {"list", "--help", "--version", "add keys", "extract a"}) {
    SCOPED_TRACE(args);
    // The shell does the redirect to /dev/full, where every write fails with ENOSPC. Each command,
    // help and version included, must see that failure and exit 1 instead of 0.
    const auto run = runProgram({"sh", "-c", testing_support::keyholdBinary() + " " + args + " > /dev/full"});
    EXPECT_EQ(run.status, 1);
    // EndsWith, because a command may print other lines to standard error before its last write
    // fails.
    EXPECT_THAT(run.err, testing::EndsWith("Erro: falha ao escrever na saida padrao: No space left on device\n"));
  }
}

// kill -9 at any moment of an extraction leaves no partial copy of the key.
TEST(InterruptedExtract, NoPartialCopyIsEverVisible) {
  ScratchDir dir;
  // 64 << 20 is 67,108,864 bytes, large enough that the extraction is still running at some of the
  // delays between 5 and 120 ms.
  std::string key(64 << 20, '\0');
  std::mt19937 random(11);
  // Only every 4096th byte is drawn from the seeded generator. Filling stays fast, yet a copy that
  // is cut short or misplaced still differs from the key.
  for (std::size_t i = 0; i < key.size(); i += 4096) key[i] = static_cast<char>(random());
  writeFile("vault.khv", blockHead() + entry("k", key) + kBlockEnd);
  const std::string binary = testing_support::keyholdBinary();
  int cutShort = 0;
  for (int delayMs : {5, 15, 30, 60, 120}) {
    fs::remove_all("restore");
    // fork and execl run the binary directly, so pid is the extracting process itself and SIGKILL
    // reaches it, not a shell.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      execl(binary.c_str(), binary.c_str(), "extract", "k", static_cast<char*>(nullptr));
      // Reached only when exec fails. _exit keeps the child from running any more of the test.
      _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    // Only runs that the signal ended count; a run that finished before the kill proves nothing
    // about partial copies.
    if (WIFSIGNALED(status)) ++cutShort;
    // Killed early, the extraction may not have created the restore directory at all.
    if (!fs::exists("restore")) continue;
    for (const auto& item : fs::directory_iterator("restore")) {
      // Any file left must carry the final name and the whole key. A temporary name or truncated
      // bytes fail here.
      EXPECT_EQ(item.path().filename(), "k");
      EXPECT_TRUE(readFile(item.path()) == key) << "a partial copy after " << delayMs << " ms";
    }
  }
  // If every delay let the extraction finish, no interruption was ever tested.
  EXPECT_GT(cutShort, 0) << "no extraction was cut short; the test proved nothing";
}

// Where the file system has no unnamed files, the named temporary file is
// removed when SIGTERM ends the extraction.
TEST(InterruptedExtract, ANamedTemporaryFileIsRemovedOnSignal) {
  ScratchDir dir;
  // 3 << 20 is 3,145,728 bytes, so the copy takes several writev calls and the signal can land
  // mid-copy.
  writeFile("vault.khv", blockHead() + entry("k", std::string(3 << 20, 'k')) + kBlockEnd);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // As a new process has it: curses tests run before this one in the same
    // process leave ncurses' own SIGTERM handler behind.
    ::signal(SIGTERM, SIG_DFL);
    // Refusing "open restore" with EOPNOTSUPP turns away the request for an unnamed file in the
    // restore directory. The extraction must then go through a named temporary file.
    testing_support::FaultyFileSystem noUnnamedFiles;
    noUnnamedFiles.failWhen = [](const std::string& call) {
      if (call == "open restore") return EOPNOTSUPP;
      // On each writev the hook looks for a file named .keyhold-restore-… in restore. Only once
      // that name exists does it raise SIGTERM.
      if (call == "writev" && fs::exists("restore")) {
        bool named = false;
        for (const auto& item : fs::directory_iterator("restore"))
          named = named || item.path().filename().string().starts_with(".keyhold-restore-");
        if (named) raise(SIGTERM);  // arrives mid-copy, with the temporary name in place
      }
      // Returning 0 lets the call go ahead untouched.
      return 0;
    };
    vault_fs::ScopedFileSystem scoped(noUnnamedFiles);
    std::ostringstream out, err;
    // Exceptions are swallowed so that only the signal decides how the child ends. Reaching
    // _exit(0) means the extraction was never interrupted, and the parent reports that.
    try {
      extractFromVault("k", out, err);
    } catch (...) {
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the extraction was not interrupted";
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  ASSERT_TRUE(fs::exists("restore"));
  // The directory exists but is empty: the named temporary file was removed before SIGTERM ended
  // the process.
  EXPECT_EQ(fs::directory_iterator("restore"), fs::directory_iterator());
}

// A restore holds a batch of named temporary files at once (where the file
// system has no unnamed ones): a signal removes every one of them, and once
// a restore is over the signals are handled as before it.
TEST(InterruptedRestore, EveryNamedTemporaryOfABatchIsRemovedOnSignal) {
  ScratchDir dir;
  std::string vault = blockHead();
  // Forty files, k0 to k39, in one import, so one restore holds many temporary files at once.
  for (int i = 0; i < 40; ++i) vault += entry("k" + std::to_string(i), "key " + std::to_string(i));
  writeFile("vault.khv", vault + kBlockEnd);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::signal(SIGTERM, SIG_DFL);  // as a new process has it (see above)
    ::alarm(20);                 // a handler that loops ends here, as a failure
    // Opening a directory is refused while it holds no restored file: that is
    // where the unnamed files are asked for, and its sync comes after.
    const auto nothingNamed = [](const std::string& directory) {
      for (const auto& item : fs::directory_iterator(directory))
        if (!item.path().filename().string().starts_with(".keyhold-restore-")) return false;
      return true;
    };
    testing_support::FaultyFileSystem noUnnamedFiles;
    int fileSyncs = 0;
    // Both restore directories refuse unnamed files, so both restores use named temporaries.
    noUnnamedFiles.failWhen = [&](const std::string& call) {
      for (const std::string directory : {"first", "out"})
        if (call == "open " + directory && nothingNamed(directory)) return EOPNOTSUPP;
      // fileSyncs only advances once "out" exists. The fsyncs of the completed restore into
      // "first" therefore never count, and the signal comes at the third fsync of the second
      // restore.
      if (call == "fsync" && fs::exists("out") && ++fileSyncs == 3) raise(SIGTERM);  // every temporary exists
      return 0;
    };
    vault_fs::ScopedFileSystem scoped(noUnnamedFiles);
    std::ostringstream out, err;
    const auto restore = [&](const std::string& directory) {
      // Restores import number 1 into the given directory, with both console streams captured in
      // memory.
      return restoreImport(ImportChoice{ImportChoice::Kind::Number, 1}, directory, Console{out, err});
    };
    try {
      // Exit codes 2, 3 and 4 tell the parent which step went wrong: the first restore did not
      // complete, SIGTERM was not back to its default action after it, or an exception escaped.
      if (restore("first") != CommandResult::Completed) _exit(2);
      struct sigaction now {};
      ::sigaction(SIGTERM, nullptr, &now);
      if (now.sa_handler != SIG_DFL) _exit(3);
      restore("out");
    } catch (...) {
      _exit(4);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // Any normal exit means the signal did not end the second restore; the status shows which check
  // failed.
  ASSERT_FALSE(WIFEXITED(status)) << "exit status " << WEXITSTATUS(status);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGTERM);
  // The finished restore into "first" keeps all 40 files; the signal during the second one does
  // not touch them.
  EXPECT_EQ(std::distance(fs::directory_iterator("first"), fs::directory_iterator()), 40);
  ASSERT_TRUE(fs::exists("out"));
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator("out")) left.push_back(item.path().filename().string());
  // Nothing is left in "out": every temporary of the interrupted batch is gone, and no file was
  // restored there.
  EXPECT_THAT(left, testing::IsEmpty());
}

// Control bytes are shown as \a, \t, \r, \n or three-digit octal. Valid UTF-8 text passes through,
// and a C1 control encoded in UTF-8 has both of its bytes escaped. A lone 0x9B byte is escaped,
// while a lone 0xE7 byte, invalid UTF-8 but no control, is kept.
TEST(TerminalText, ControlBytesAreEscaped) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain name.key", "plain name.key"},
      {"\x1b]0;owned\a", "\\033]0;owned\\a"},
      {"tab\there\r\n", "tab\\there\\r\\n"},
      {std::string("nul\0del\x7f", 8), "nul\\000del\\177"},
      {"produ\xC3\xA7\xC3\xA3o \xE2\x82\xAC", "produ\xC3\xA7\xC3\xA3o \xE2\x82\xAC"},  // UTF-8 stays
      {"c1 \xC2\x9B" "31m", "c1 \\302\\23331m"},                                      // U+009B, a CSI
      {"raw c1 \x9B and latin-1 \xE7", "raw c1 \\233 and latin-1 \xE7"},
  };
  for (const auto& [raw, shown] : cases) EXPECT_EQ(escapeControlBytes(raw), shown);
}

TEST(TerminalText, ListEscapesForATerminalAndKeepsBytesForAPipe) {
  ScratchDir dir;
  // The origin starts with the bytes ESC [2J.
  writeFile("vault.khv", blockHead("t", "\x1b[2Jkeys") + entry("a", "abc") + kBlockEnd);
  std::ostringstream out, err;
  // Called in-process with both of Console's flags set, list escapes the origin. The binary below,
  // whose output goes to a pipe, prints the raw ESC.
  listVault(Console{out, err, true, true});
  EXPECT_EQ(out.str(), "t | \\033[2Jkeys\n");
  EXPECT_EQ(runKeyhold({"list"}).out, "t | \x1b[2Jkeys\n");
  // Through a real terminal, the program finds out by itself.
  const auto viaTerminal = runProgram({"script", "-qec", testing_support::keyholdBinary() + " list", "/dev/null"});
  EXPECT_THAT(viaTerminal.out, HasSubstr("t | \\033[2Jkeys"));
  EXPECT_EQ(viaTerminal.out.find('\x1b'), std::string::npos);
}

}  // namespace
