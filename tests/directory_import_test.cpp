// `add`: the bytes it appends, what it refuses, and how it fails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "test_support.hpp"
#include "vault/crc32.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_index.hpp"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// Matches YYYY-MM-DD HH:MM:SS as a single capture group, so group 1 of each match is the timestamp
// itself.
const std::string kTimestamp = "([0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2})";

// Every complete entry of the vault has exactly the bytes its checksum promises.
void expectEveryEntryIntact(const std::vector<VaultGroup>& groups) {
  // The CRC table is filled before computeCrc32 is first called, as the framing test also does.
  initCrcTable();
  const std::string vault = readFile("vault.khv");
  for (const auto& group : groups)
    for (const auto& entry : group.entries) {
      // The bound is checked first so an entry reaching past the end fails with its file name,
      // instead of substr throwing or silently clamping the length.
      ASSERT_LE(entry.data_offset + entry.size, vault.size()) << entry.file;
      EXPECT_EQ(computeCrc32(vault.substr(entry.data_offset, entry.size)), entry.crc32) << entry.file;
    }
}

TEST(DirectoryImport, WorkedExampleByteForByte) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/client_kyber.prv", "abc");
  // The trailing slash of "keys/" is kept as given and appears verbatim in the origin line and the
  // summary.
  const auto run = runKeyhold({"add", "keys/"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");

  std::smatch vaultMatch, summaryMatch;
  const std::string vault = readFile("vault.khv");
  ASSERT_TRUE(std::regex_match(vault, vaultMatch,
                               std::regex("#ENTRY_BEGIN\n"
                                          "datetime=" + kTimestamp + "\n"
                                          "origin=keys/\n"
                                          "file=client_kyber.prv\n"
                                          "size=3\n"
                                          "crc32=352441C2\n"
                                          "smart_tool=UnknownTool\n"
                                          "smart_scheme=ML-KEM-1024\n"
                                          "smart_type=private_key\n"
                                          "smart_role=client\n"
                                          "smart_summary=UnknownTool\\|ML-KEM-1024\\|private_key\\|client\n"
                                          "#DATA_BEGIN\n"
                                          "abc\n"
                                          "#DATA_END\n"
                                          "#ENTRY_END\n\n")))
      << vault;
  ASSERT_TRUE(std::regex_match(run.out, summaryMatch,
                               std::regex("\\[Keyhold\\] Diretrio adicionado: keys/\n"
                                          "\\[Keyhold\\] Data/hora: " + kTimestamp + "\n"
                                          "\\[Keyhold\\] Total bytes armazenados: 3\n")))
      << run.out;
  // The datetime written into the vault and the one printed in the summary must be the same
  // string, so one timestamp serves both.
  EXPECT_EQ(vaultMatch[1], summaryMatch[1]);
}

TEST(DirectoryImport, DataIsFramedExactlyWhateverItHolds) {
  struct Case {
    std::string data;
    std::string crc;
  };
  initCrcTable();
  // Empty data has CRC 0, written as the single digit "0" because crcHex drops leading zeros. The
  // last case holds marker and key lines inside the data, which must still be written verbatim
  // between the data markers.
  const std::vector<Case> cases = {
      {"", "0"},
      {"no line feed at the end", crcHex(computeCrc32("no line feed at the end"))},
      {"ends with a line feed\n", crcHex(computeCrc32("ends with a line feed\n"))},
      {"#ENTRY_END\n#DATA_END\nfile=x\ndatetime=now\n", crcHex(computeCrc32("#ENTRY_END\n#DATA_END\nfile=x\ndatetime=now\n"))},
  };
  for (const auto& c : cases) {
    ScratchDir dir;
    fs::create_directory("d");
    writeFile("d/blob", c.data);
    // A line feed on standard input gives an empty answer to any question the import asks about
    // the file.
    ASSERT_EQ(runKeyhold({"add", "d"}, "\n").status, 0);
    const std::string vault = readFile("vault.khv");
    // A line feed always follows the data, even data that already ends in one, so "ends with a
    // line feed\n" is followed by a second one.
    const std::string expectedEntry = "file=blob\nsize=" + std::to_string(c.data.size()) + "\ncrc32=" + c.crc +
                                      "\n#DATA_BEGIN\n" + c.data + "\n#DATA_END\n#ENTRY_END\n\n";
    ASSERT_GE(vault.size(), expectedEntry.size());
    // Only the tail from "file=" is compared, which keeps the varying datetime line out of the
    // comparison.
    EXPECT_EQ(vault.substr(vault.size() - expectedEntry.size()), expectedEntry);
  }
}

TEST(DirectoryImport, StoresRegularFilesAndLinksToThemOnly) {
  ScratchDir dir;
  fs::create_directories("keys/sub");
  writeFile("keys/a.pub", "public");
  writeFile("keys/sub/inner.prv", "not stored");
  writeFile("target.bin", "through the link");
  // Only a.pub and link.bin should be stored: the link to a file outside keys is followed, while
  // sub/ is not walked into and the directory link, the dangling link and the FIFO are all
  // skipped.
  fs::create_symlink("../target.bin", "keys/link.bin");
  fs::create_directory_symlink("sub", "keys/dirlink");
  fs::create_symlink("nowhere", "keys/dangling");
  ASSERT_EQ(mkfifo("keys/fifo", 0600), 0);

  // Four line feeds answer any questions the import asks about the files it finds.
  const auto run = runKeyhold({"add", "keys"}, "\n\n\n\n");
  ASSERT_EQ(run.status, 0) << run.err;
  std::string error;
  const auto groups = loadVaultIndex(&error);
  ASSERT_EQ(groups.size(), 1U);
  std::vector<std::string> names;
  for (const auto& e : groups[0].entries) names.push_back(e.file);
  EXPECT_THAT(names, testing::UnorderedElementsAre("a.pub", "link.bin"));
  // 6 bytes of "public" plus 16 of "through the link" make 22, the same total the summary line
  // reports.
  EXPECT_EQ(groups[0].total_bytes, 6U + 16U);
  EXPECT_THAT(run.out, testing::EndsWith("[Keyhold] Total bytes armazenados: 22\n"));
  expectEveryEntryIntact(groups);
}

TEST(DirectoryImport, EmptyDirectoryGivesAnEmptyBlockAndASummary) {
  ScratchDir dir;
  fs::create_directory("empty");
  const auto run = runKeyhold({"add", "empty"});
  ASSERT_EQ(run.status, 0);
  EXPECT_TRUE(std::regex_match(readFile("vault.khv"),
                               std::regex("#ENTRY_BEGIN\ndatetime=" + kTimestamp + "\norigin=empty\n#ENTRY_END\n\n")));
  EXPECT_THAT(run.out, testing::EndsWith("Total bytes armazenados: 0\n"));
}

TEST(DirectoryImport, RefusalsLeaveTheVaultAlone) {
  for (const bool vaultExists : {false, true}) {
    ScratchDir dir;
    writeFile("plain.txt", "x");
    // The existing vault holds only a begin marker; a refused add must leave even that byte for
    // byte as it was.
    if (vaultExists) writeFile("vault.khv", "#ENTRY_BEGIN\n");
    // A missing path, a regular file and the empty string are each refused with status 1, the path
    // on stderr and nothing on stdout.
    for (const std::string path : {"missing", "plain.txt", ""}) {
      const auto run = runKeyhold({"add", path});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Diretrio invalido: " + path + "\n");
      EXPECT_EQ(run.out, "");
    }
    // When no vault existed, a refusal does not create one.
    EXPECT_EQ(fs::exists("vault.khv"), vaultExists);
    if (vaultExists) {
      EXPECT_EQ(readFile("vault.khv"), "#ENTRY_BEGIN\n");
    }
  }
}

// Whatever stands at vault.khv that cannot be a vault is refused at once,
// named, and nothing is written anywhere: not into a FIFO someone reads, not
// through a link to nothing (a vault on a disk not mounted).
TEST(DirectoryImport, AVaultThatIsNotARegularFileIsRefusedAtOnce) {
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string reason;
  };
  // Each case puts something at vault.khv that is not a regular file; the device case is reached
  // through a symbolic link to /dev/null.
  const std::vector<Case> cases = {
      {"directory", [] { fs::create_directory("vault.khv"); }, "e um diretorio, nao um arquivo comum"},
      {"FIFO", [] { ASSERT_EQ(::mkfifo("vault.khv", 0600), 0); }, "e um FIFO, nao um arquivo comum"},
      {"dangling link", [] { fs::create_symlink("unmounted/vault.khv", "vault.khv"); },
       "e um link simbolico sem destino"},
      {"device", [] { fs::create_symlink("/dev/null", "vault.khv"); }, "e um dispositivo, nao um arquivo comum"},
  };
  for (const Case& test : cases) {
    // Both add and init must refuse, each starting from a fresh scratch directory.
    for (const std::vector<std::string>& command : {std::vector<std::string>{"add", "keys"}, {"init"}}) {
      SCOPED_TRACE(std::string(test.what) + ": " + command[0]);
      ScratchDir dir;
      fs::create_directory("keys");
      writeFile("keys/k.pub", "key");
      test.make();
      // A reader on the FIFO would get whatever was written into it.
      const int reader = ::open("vault.khv", O_RDONLY | O_NONBLOCK);
      // With timeout, a hang while opening the FIFO ends with status 124 instead of blocking the
      // whole test.
      std::vector<std::string> argv = {"timeout", "10", testing_support::keyholdBinary()};
      argv.insert(argv.end(), command.begin(), command.end());
      const auto run = runProgram(argv, "\n\n");
      EXPECT_EQ(run.status, 1);  // timeout's 124 would mean it hung
      EXPECT_EQ(run.err, "Erro ao abrir vault.khv: " + test.reason + "\n");
      EXPECT_EQ(run.out, "");
      if (reader >= 0) {
        char byte = 0;
        // A read result of 0 (no writer) or -1 (no data yet) both mean no byte reached the FIFO.
        EXPECT_LE(::read(reader, &byte, 1), 0);
        ::close(reader);
      }
      // Nothing was created through the dangling link, not even the directory its target names.
      EXPECT_FALSE(fs::exists("unmounted"));
      // Only keys and vault.khv are left in the scratch directory, so no other file was written
      // next to the vault.
      EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator("."), fs::directory_iterator()).size(), 2u);
    }
  }
}

// Readers name the reason too, after their own words.
TEST(DirectoryImport, ReadersSayWhyTheVaultCannotBeRead) {
  ScratchDir dir;
  ASSERT_EQ(::mkfifo("vault.khv", 0600), 0);
  const struct {
    const char* command;
    std::string err;
  } cases[] = {{"list", "Vault vazio ou inexistente. (e um FIFO, nao um arquivo comum)\n"},
               {"verify", "Vault nao encontrado. (e um FIFO, nao um arquivo comum)\n"},
               {"files", "Vault vazio ou inexistente. (e um FIFO, nao um arquivo comum)\n"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.command);
    const auto run = runProgram({"timeout", "10", testing_support::keyholdBinary(), test.command});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, test.err);
  }
  // Once the FIFO is removed the vault is simply missing, and each message stands alone without a
  // parenthesised reason.
  fs::remove("vault.khv");
  EXPECT_EQ(runKeyhold({"list"}).err, "Vault vazio ou inexistente.\n");  // missing: the words alone
  EXPECT_EQ(runKeyhold({"verify"}).err, "Vault nao encontrado.\n");
}

TEST(DirectoryImport, NewVaultIsPrivateAndAnExistingOneKeepsItsMode) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/k.prv", "secret");
  ::umask(022);
  ASSERT_EQ(runKeyhold({"add", "keys"}).status, 0);
  EXPECT_EQ(fs::status("vault.khv").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // The vault is set to 0640 before the second add, which must keep that mode rather than
  // resetting it to 0600.
  fs::permissions("vault.khv", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(runKeyhold({"add", "keys"}).status, 0);
  EXPECT_EQ(fs::status("vault.khv").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// keyhold run as a user for whom modes count: root drops to nobody, anyone
// else runs it as they are.
testing_support::RunResult runUnprivileged(const std::vector<std::string>& args) {
  std::vector<std::string> argv;
  // Root passes permission checks, so it reruns keyhold as uid and gid 65534 with no supplementary
  // groups, where modes apply.
  if (::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  argv.push_back(testing_support::keyholdBinary());
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv);
}

// A vault that is there but not ours is not "missing": each command keeps
// its words and gives the system's reason.
TEST(DirectoryImport, AnUnreadableVaultIsNamedWithTheSystemsReason) {
  ScratchDir dir;
  // The scratch directory, keys and k.pub are opened to everyone so the dropped user reaches them;
  // only the vault is shut off.
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directory("keys");
  fs::permissions("keys", fs::perms::all);
  writeFile("keys/k.pub", "k");
  fs::permissions("keys/k.pub", fs::perms::all);
  writeFile("vault.khv", "#ENTRY_BEGIN\ndatetime=t\norigin=o\n#ENTRY_END\n\n");
  // With no permission bits set, the vault can be neither read nor written by the unprivileged
  // user.
  fs::permissions("vault.khv", fs::perms::none);
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {{{"list"}, "Vault vazio ou inexistente. (Permission denied)\n"},
               {{"verify"}, "Vault nao encontrado. (Permission denied)\n"},
               {{"extract", "k.pub"}, "Vault nao encontrado. (Permission denied)\n"},
               {{"add", "keys"}, "Erro ao abrir vault.khv: Permission denied\n"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.args[0]);
    const auto run = runUnprivileged(test.args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, test.err);
  }
}

TEST(DirectoryImport, AnUnreadableFileFailsTheImportBeforeAnythingIsWritten) {
  ScratchDir dir;
  fs::permissions(dir.path(), fs::perms::all);
  fs::create_directory("keys");
  fs::permissions("keys", fs::perms::all);
  for (int i = 0; i < 6; ++i) {
    writeFile("keys/kyber_" + std::to_string(i) + ".pub", std::string(100 + i, 'k'));
    fs::permissions("keys/kyber_" + std::to_string(i) + ".pub", fs::perms::all);
  }
  writeFile("keys/locked.prv", "nobody reads this");
  fs::permissions("keys/locked.prv", fs::perms::none);

  // No vault yet: none is left behind. An existing one: not a byte changes.
  for (const std::string earlier : {"", "#ENTRY_BEGIN\ndatetime=t\norigin=o\n#ENTRY_END\n\n"}) {
    SCOPED_TRACE(earlier.empty() ? "new vault" : "existing vault");
    fs::remove("vault.khv");
    if (!earlier.empty()) {
      writeFile("vault.khv", earlier);
      fs::permissions("vault.khv", fs::perms::all);
    }
    const auto run = runUnprivileged({"add", "keys"});
    EXPECT_EQ(run.status, 1);
    // The import stops with the unreadable file's name before printing anything, so stdout stays
    // empty.
    EXPECT_EQ(run.err, "Erro: Erro ao abrir keys/locked.prv\n");
    EXPECT_EQ(run.out, "");
    if (earlier.empty()) {
      EXPECT_FALSE(fs::exists("vault.khv"));
    } else {
      EXPECT_EQ(readFile("vault.khv"), earlier);
    }
  }
}

TEST(DirectoryImport, AQuestionHoldsNoLockAndWritesNothing) {
  ScratchDir dir;
  fs::create_directory("keys");
  for (int i = 0; i < 8; ++i) writeFile("keys/kyber_" + std::to_string(i) + ".prv", std::string(200000, char('a' + i)));
  writeFile("keys/unknown.dat", "what is this?");
  fs::create_directory("other");
  writeFile("other/kyber.pub", "pub");
  // The first import waits for an answer that never comes (a FIFO opened
  // for reading and writing never ends); a second import must not wait for
  // it, and the first, killed there, must have written nothing.
  ASSERT_EQ(mkfifo("answers", 0600), 0);
  const std::string binary = testing_support::keyholdBinary();
  // The first import reads its answers from a FIFO opened for both reading and writing, so input
  // never reaches end of file and it blocks on its question; the second, with stdin from /dev/null
  // and a 10-second timeout, runs in the meantime.
  const auto run = runProgram({"sh", "-c",
                               binary + " add keys <>answers >/dev/null & first=$!; sleep 0.5; "
                               "timeout 10 " + binary + " add other </dev/null >/dev/null; echo second $?; "
                               "kill -KILL $first; wait $first; echo first $?"});
  // "second 0" shows the second import finished without waiting on the first; 137 is 128 plus 9,
  // the shell's status for a process killed by SIGKILL.
  EXPECT_EQ(run.out, "second 0\nfirst 137\n");
  const auto groups = loadVaultIndex();
  ASSERT_EQ(groups.size(), 1U);
  EXPECT_EQ(groups[0].origin, "other");
  // The killed import left no block, nor even a partial origin line, in the vault.
  EXPECT_EQ(readFile("vault.khv").find("origin=keys"), std::string::npos);
}

TEST(DirectoryImport, ConcurrentImportsWriteWholeSeparateBlocks) {
  ScratchDir dir;
  const int kImports = 4;
  for (int i = 0; i < kImports; ++i) {
    const std::string d = "dir" + std::to_string(i);
    fs::create_directory(d);
    for (int f = 0; f < 4; ++f)
      writeFile(d + "/" + d + "_kyber_" + std::to_string(f) + ".pub", std::string(1 << 20, char('A' + i + f)));
  }
  // Each import's own status is reported, as a plain `wait` would hide a failure.
  std::string script;
  // The four imports start in the background at once, each writing its summary to its own out
  // file.
  for (int i = 0; i < kImports; ++i)
    script += testing_support::keyholdBinary() + " add dir" + std::to_string(i) + " > out" + std::to_string(i) +
              " & p" + std::to_string(i) + "=$!; ";
  for (int i = 0; i < kImports; ++i) script += "wait $p" + std::to_string(i) + " || echo failed " + std::to_string(i) + "; ";
  const auto run = runProgram({"sh", "-c", script});
  ASSERT_EQ(run.out, "");
  ASSERT_EQ(run.err, "");
  for (int i = 0; i < kImports; ++i)
    EXPECT_THAT(readFile("out" + std::to_string(i)), testing::HasSubstr("Total bytes armazenados: 4194304\n"));

  // Four whole blocks, one after the other, each closed by its end marker.
  const std::string vault = readFile("vault.khv");
  const auto count = [&vault](const std::string& marker) {
    std::size_t n = 0;
    // The search resumes one byte past each hit, so every occurrence of the marker is counted
    // once.
    for (auto at = vault.find(marker); at != std::string::npos; at = vault.find(marker, at + 1)) ++n;
    return n;
  };
  EXPECT_TRUE(vault.starts_with("#ENTRY_BEGIN\n"));
  EXPECT_TRUE(vault.ends_with("#ENTRY_END\n\n"));
  EXPECT_EQ(count("#ENTRY_BEGIN\n"), 4U);
  EXPECT_EQ(count("#ENTRY_END\n\n#ENTRY_BEGIN\n"), 3U);  // each block closed before the next begins
  const auto groups = loadVaultIndex();
  ASSERT_EQ(groups.size(), static_cast<std::size_t>(kImports));
  for (const auto& group : groups) {
    ASSERT_EQ(group.entries.size(), 4U) << group.origin;
    for (const auto& entry : group.entries) {
      // A file whose name does not start with its group's origin and "_" would mean an entry
      // landed in another import's block.
      EXPECT_TRUE(entry.file.starts_with(group.origin + "_")) << entry.file;
      // The bytes found at data_offset must equal the source file, showing that no other import's
      // writes were interleaved inside this entry's data.
      EXPECT_EQ(vault.substr(static_cast<std::size_t>(entry.data_offset), entry.size),
                readFile(group.origin + "/" + entry.file))
          << entry.file;
    }
  }
  expectEveryEntryIntact(groups);
}

// A write past the file-size limit fails like a full disk: SIGXFSZ does
// not kill the import half-way, the vault is cut back, the error is named.
TEST(DirectoryImport, AFileSizeLimitRollsTheImportBack) {
  ScratchDir dir;
  fs::create_directory("keys");
  // 2 << 20 is 2097152 bytes, far more than the file-size limit set by the shell allows the vault
  // to grow.
  writeFile("keys/kyber.pub", std::string(2 << 20, 'x'));
  const std::string earlier = "#ENTRY_BEGIN\ndatetime=t\norigin=o\nfile=a\nsize=1\ncrc32=E8B7BE43\n#DATA_BEGIN\na\n#DATA_END\n#ENTRY_END\n\n";
  writeFile("vault.khv", earlier);
  // ulimit -f lowers the shell's file-size limit, and exec keeps that limit for keyhold by running
  // it in the same process.
  const auto run = runProgram({"sh", "-c", "ulimit -f 1000 && exec " + testing_support::keyholdBinary() + " add keys"});
  EXPECT_EQ(run.status, 1);
  // The write reports EFBIG ("File too large") as an error instead of the process being killed by
  // SIGXFSZ.
  EXPECT_EQ(run.err, "Erro: Erro ao gravar vault.khv: File too large\n");
  EXPECT_EQ(run.out, "");
  // The vault is cut back to its earlier bytes exactly, with no partial block left at the end.
  EXPECT_EQ(readFile("vault.khv"), earlier);
}

// Stray bytes are never cut, and the next block does not start on their line.
TEST(DirectoryImport, StrayBytesDoNotSwallowTheNextBlock) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/k.pub", "new");
  // The stray bytes have no line feed after them, so an appended block would otherwise begin on
  // their line.
  writeFile("vault.khv", "#ENTRY_BEGIN\ndatetime=old\norigin=old\n#ENTRY_END\n\nstray");
  ASSERT_EQ(runKeyhold({"add", "keys"}, "\n").status, 0);
  const std::string vault = readFile("vault.khv");
  // A line feed is added after "stray" before the new block, and the stray bytes themselves are
  // kept.
  EXPECT_THAT(vault, testing::HasSubstr("#ENTRY_END\n\nstray\n#ENTRY_BEGIN\n"));
  const auto list = runKeyhold({"list"});
  // The new block is parsed as a group: list's last line ends with its origin, keys.
  EXPECT_THAT(list.out, testing::EndsWith(" | keys\n"));
}

// What a killed writer left at the end goes before the next import is
// appended, with one line saying how much; the imports before it stay.
TEST(DirectoryImport, AnInterruptedImportAtTheEndIsCutByTheNextAdd) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/k.pub", "new");
  const std::string whole = "#ENTRY_BEGIN\ndatetime=old\norigin=old\nfile=a\nsize=1\ncrc32=E8B7BE43\n#DATA_BEGIN\na\n#DATA_END\n#ENTRY_END\n\n";
  // The debris has a begin marker and no end marker, and only 7 data bytes where size says 100.
  const std::string debris = "#ENTRY_BEGIN\ndatetime=t\norigin=keys\nfile=cut\nsize=100\ncrc32=0\n#DATA_BEGIN\npartial";
  writeFile("vault.khv", whole + debris);
  const auto run = runKeyhold({"add", "keys"}, "\n");
  ASSERT_EQ(run.status, 0) << run.err;
  // The reported count equals the debris length, the exact number of bytes removed.
  EXPECT_EQ(run.err, "[Keyhold] Importacao interrompida removida do fim do vault: " + std::to_string(debris.size()) +
                         " bytes.\n");
  const std::string vault = readFile("vault.khv");
  // 13 is the length of "#ENTRY_BEGIN\n", so the earlier whole block is followed directly by the
  // new one.
  EXPECT_EQ(vault.substr(0, whole.size() + 13), whole + "#ENTRY_BEGIN\n");
  EXPECT_EQ(vault.find("partial"), std::string::npos);
  // After the debris is cut, verify accepts the whole vault.
  EXPECT_EQ(runKeyhold({"verify"}).status, 0);
}

}  // namespace

namespace {

// The import syncs the vault's directory too; a directory its user may write
// and search but not read cannot be opened for that, which must not fail a
// completed import.
TEST(DirectoryImport, AWriteOnlyWorkingDirectoryStillCompletes) {
  // Only root can run keyhold as another user through setpriv, so the test is skipped otherwise.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run keyhold as another user";
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/kyber.pub", "k");
  fs::permissions("keys", fs::perms::all);
  fs::permissions("keys/kyber.pub", fs::perms::all);
  // Others get write and search permission on the scratch directory but not read, so user 65534
  // can create vault.khv there but cannot open the directory for reading.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::others_write | fs::perms::others_exec);
  const auto run = runProgram(
      {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", testing_support::keyholdBinary(), "add", "keys"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, testing::HasSubstr("Total bytes armazenados: 1\n"));
  // At least one complete block was written and closed, even though the directory could not be
  // opened.
  EXPECT_NE(readFile("vault.khv").find("#ENTRY_END\n\n"), std::string::npos);
}

}  // namespace
