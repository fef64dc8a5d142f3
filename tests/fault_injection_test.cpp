// Faults from outside, against the built binary: imports killed at random
// moments, and hand-written vaults that attack the readers.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "vault/crc32.hpp"
#include "ops/vault_extract.hpp"
#include "ops/entry_restore.hpp"
#include "indexed_extraction.hpp"
#include "vault/vault_index.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// ---------------------------------------------------------------------------
// Imports killed with SIGKILL

std::string randomBytes(std::mt19937& random, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t i = 0;
  for (; i + 4 <= size; i += 4) {
    const std::uint32_t word = random();
    std::memcpy(&bytes[i], &word, 4);
  }
  for (; i < size; ++i) bytes[i] = static_cast<char>(random());
  return bytes;
}

// A directory of three files under names unique in the whole vault, so that
// each stored entry names the import and the source file it came from.
// Names are ones the inference settles, but no question could block anyway:
// standard input is /dev/null.
void makeImportDirectory(const std::string& dir, std::mt19937& random) {
  fs::create_directory(dir);
  std::uniform_int_distribution<std::size_t> tiny(0, 64), large(64 << 10, 3 << 20);
  std::uniform_int_distribution<int> oneIn(0, 5);
  for (int f = 0; f < 3; ++f) {
    const std::size_t size = oneIn(random) == 0 ? tiny(random) : large(random);
    writeFile(dir + "/" + dir + "_kyber_" + std::to_string(f) + ".pub", randomBytes(random, size));
  }
}

std::string tailOf(const fs::path& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary);
  const auto size = fs::file_size(path);
  in.seekg(static_cast<std::streamoff>(size - std::min<std::uintmax_t>(size, bytes)));
  return std::string(std::istreambuf_iterator<char>(in), {});
}

using ImportRun = testing_support::KilledRun;

// `keyhold add dir`, killed after `killAfter` unless it ended first (never when zero).
ImportRun runImport(const std::string& dir, std::chrono::microseconds killAfter) {
  return testing_support::runKeyholdKilledAfter({"add", dir}, {}, killAfter);
}

TEST(KilledImports, NoEntryGivesWrongBytesAndTheNextImportIsWhole) {
  ScratchDir dir;
  initCrcTable();
  std::mt19937 random(20260103);
  // Kills go on past the minimum until a few have cut an entry in two, the
  // case that matters most, within a bound on the attempts.
  constexpr int kKillsWanted = 15;
  constexpr int kTornWanted = 2;
  constexpr int kMaxAttempts = 80;

  // One import run to its end tells how long an import takes here.
  std::set<std::string> completed;
  makeImportDirectory("imp00", random);
  const ImportRun calibration = runImport("imp00", 0us);
  ASSERT_EQ(calibration.exitStatus, 0);
  completed.insert("imp00");
  auto expected = std::max(calibration.elapsed, std::chrono::microseconds(2000));

  int kills = 0, nothingWritten = 0, endedOnWholeEntry = 0, torn = 0;
  for (int attempt = 1; (kills < kKillsWanted || torn < kTornWanted) && attempt <= kMaxAttempts; ++attempt) {
    char name[16];
    std::snprintf(name, sizeof name, "imp%02d", attempt);
    makeImportDirectory(name, random);
    const auto before = fs::file_size("vault.khv");
    const ImportRun run =
        runImport(name, std::chrono::microseconds(std::uniform_int_distribution<long>(1000, expected.count())(random)));
    if (!run.killed) {
      ASSERT_EQ(run.exitStatus, 0) << name;
      completed.insert(name);
      // Imports run faster once caches are warm: the kills aim inside the quicker run.
      expected = std::max(std::min(expected, run.elapsed), std::chrono::microseconds(2000));
      continue;
    }
    ++kills;
    const std::string tail = tailOf("vault.khv", 32);
    if (fs::file_size("vault.khv") == before)
      ++nothingWritten;
    else if (tail.ends_with("\n#DATA_END\n") || tail.ends_with("origin=" + std::string(name) + "\n") ||
             tail.ends_with("#ENTRY_END\n\n"))
      ++endedOnWholeEntry;
    else
      ++torn;
  }
  ASSERT_GE(kills, kKillsWanted) << "imports ended before the kill";
  std::cout << "[ kills    ] " << kills << " (nothing written " << nothingWritten << ", ended on a whole entry "
            << endedOnWholeEntry << ", torn inside an entry " << torn << "); " << completed.size()
            << " imports ran to the end; a whole import took " << expected.count() << " us\n";

  makeImportDirectory("final", random);
  const auto finalRun = runKeyhold({"add", "final"});
  ASSERT_EQ(finalRun.status, 0) << finalRun.err;
  std::smatch stamp;
  ASSERT_TRUE(std::regex_search(finalRun.out, stamp, std::regex("Data/hora: ([^\n]*)\n"))) << finalRun.out;
  completed.insert("final");

  const auto list = runKeyhold({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  EXPECT_THAT(list.out, testing::EndsWith("\n" + stamp[1].str() + " | final\n"));

  for (const auto& entry : fs::directory_iterator("final")) {
    const std::string file = entry.path().filename().string();
    const auto run = runKeyhold({"extract", file});
    ASSERT_EQ(run.status, 0) << file << ": " << run.err;
    EXPECT_EQ(run.out, "[Keyhold] Extraido para restore/" + file + " (" + std::to_string(fs::file_size(entry.path())) +
                           " bytes)\n");
    EXPECT_TRUE(readFile("restore/" + file) == readFile(entry.path())) << file;
  }

  // Every entry either comes back with the bytes its import read, or fails,
  // through both readers: the index with extraction by offset, and the
  // command's own scan (in-process; the binary ran it above).
  const auto groups = loadVaultIndex();
  ASSERT_FALSE(groups.empty());
  EXPECT_EQ(groups.back().origin, "final");
  std::set<std::string> byIndex, byScan;
  for (const auto& group : groups)
    for (const auto& entry : group.entries) {
      SCOPED_TRACE(entry.file);
      ASSERT_THAT(entry.file, testing::StartsWith(group.origin + "_"));
      const std::string source = readFile(group.origin + "/" + entry.file);
      std::string path, error;
      std::uint64_t bytes = 0;
      if (extractVaultEntry(entry, "check", path, bytes, error)) {
        EXPECT_TRUE(readFile(path) == source);
        fs::remove(path);
        byIndex.insert(entry.file);
      }
      fs::remove("restore/" + entry.file);
      std::ostringstream out, err;
      bool extracted = false;
      try {
        extracted = extractFromVault(entry.file, out, err) == CommandResult::Completed;
      } catch (const std::exception&) {
      }
      if (extracted) {
        EXPECT_TRUE(readFile("restore/" + entry.file) == source);
        byScan.insert(entry.file);
      }
    }
  // Imports that ran to their end come back whole.
  for (const auto& import : completed)
    for (const auto& entry : fs::directory_iterator(import)) {
      EXPECT_TRUE(byIndex.contains(entry.path().filename().string())) << entry.path();
      EXPECT_TRUE(byScan.contains(entry.path().filename().string())) << entry.path();
    }
}

// ---------------------------------------------------------------------------
// Hand-written hostile vaults

// What a directory tree holds: file contents and link targets by path.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string key = it->path().lexically_relative(root).string();
    if (it->is_symlink())
      tree[key] = "link to " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      tree[key] = "directory";
    else
      tree[key] = "file " + readFile(it->path());
  }
  return tree;
}

std::map<std::string, std::string> withoutRestoreContents(std::map<std::string, std::string> tree) {
  std::erase_if(tree, [](const auto& item) { return item.first.starts_with("work/restore/"); });
  return tree;
}

std::string contentsOf(int fd) {
  std::string bytes;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

struct Confined {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
  long peakKiB = 0;
};

constexpr rlim_t kAddressSpaceLimit = 256UL << 20;
// keyhold peaks at a few MiB on these vaults, sanitized or not.
constexpr long kPeakLimitKiB = 64L << 10;

// Runs keyhold in `workdir` with standard input on /dev/null and its memory
// capped, so an attempt to allocate a corrupt size fails instead of taking
// the machine. The sanitizer reserves terabytes of address space, so under
// it the cap is the sanitizer's own allocation limit instead. The peak comes
// from /usr/bin/time: a child forked from this process would report this
// process's own resident set as its peak.
Confined runConfined(const fs::path& workdir, const std::vector<std::string>& args) {
  // Above the standard three, which a test binary run with them closed
  // would otherwise hand out here, and the child's redirections overwrite.
  const auto aboveStandard = [](int fd, int flags) {
    if (fd < 0 || fd > 2) return fd;
    const int moved = fcntl(fd, flags != 0 ? F_DUPFD_CLOEXEC : F_DUPFD, 3);
    close(fd);
    return moved;
  };
  const int outFd = aboveStandard(memfd_create("out", MFD_CLOEXEC), MFD_CLOEXEC),
            errFd = aboveStandard(memfd_create("err", MFD_CLOEXEC), MFD_CLOEXEC),
            peakFd = aboveStandard(memfd_create("peak", 0), 0);
  if (outFd < 0 || errFd < 0 || peakFd < 0) throw std::runtime_error("memfd_create failed");
  std::vector<std::string> argv{"/usr/bin/time", "-f", "%M", "-o", "/proc/self/fd/" + std::to_string(peakFd),
                                testing_support::keyholdBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> pointers;
  for (auto& a : argv) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  std::string asanOptions = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  asanOptions += ":allocator_may_return_null=1:max_allocation_size_mb=256";

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(outFd, 1);
    dup2(errFd, 2);
    if (chdir(workdir.c_str()) != 0) _exit(126);
    if (kAddressSanitizer) {
      setenv("ASAN_OPTIONS", asanOptions.c_str(), 1);
    } else {
      const rlimit limit{kAddressSpaceLimit, kAddressSpaceLimit};
      setrlimit(RLIMIT_AS, &limit);
    }
    execv(pointers[0], pointers.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Confined result;
  // time passes on the exit status, and 128 + signal for a killed command.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = contentsOf(outFd);
  result.err = contentsOf(errFd);
  // Its last line is the peak; a line about the exit status may precede it.
  std::string peak = contentsOf(peakFd);
  while (!peak.empty() && peak.back() == '\n') peak.pop_back();
  result.peakKiB = peak.empty() ? std::numeric_limits<long>::max()
                                 : std::atol(peak.substr(peak.find_last_of('\n') + 1).c_str());
  close(outFd);
  close(errFd);
  close(peakFd);
  return result;
}

struct HostileCase {
  std::string name;
  std::string vault;                            // "{root}" stands for the scratch root
  std::string requested;                        // argument of `extract`, "{root}" likewise
  std::function<void()> plant;                  // run in the scratch root before the commands
  int status;                                   // of `extract`
  std::string out;                              // of `extract`, exactly
  std::string errStart;                         // of `extract`; empty means no error text at all
  std::map<std::string, std::string> restored;  // what restore/ holds afterwards, as treeOf shows it
  std::set<std::string> unchanged;              // scratch paths that must stay as planted
  std::string listWarning = "";                 // what `list` says of the damage on standard error
};

std::string withRoot(std::string text, const fs::path& root) {
  for (std::size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root.string());
  return text;
}

std::string oneEntry(const std::string& stored, const std::string& data) {
  return fixtures::blockHead("t", "o") + fixtures::entry(stored, data) + fixtures::kBlockEnd;
}
std::string declaredSize(const std::string& size) {
  return fixtures::blockHead("t", "o") + "file=k\nsize=" + size + "\ncrc32=0\n#DATA_BEGIN\nshort\n#DATA_END\n" +
         fixtures::kBlockEnd;
}

// The scratch root holds the working directory `work` and, around it, what
// an escape would hit; the whole tree is compared before and after.
TEST(HostileVaults, ListAndExtractStayInsideRestoreWithinBoundedMemory) {
  const auto nothing = [] {};
  const std::vector<HostileCase> cases = {
      {"traversal to the scratch root", oneEntry("../../escaped", "payload"), "../../escaped", nothing, 0,
       "[Keyhold] Extraido para restore/escaped (7 bytes)\n", "", {{"escaped", "file payload"}}, {}},
      {"absolute name into the scratch root", oneEntry("{root}/absolute", "payload"), "{root}/absolute", nothing, 0,
       "[Keyhold] Extraido para restore/absolute (7 bytes)\n", "", {{"absolute", "file payload"}}, {}},
      {"name that ends in ..", oneEntry("sub/..", "x"), "sub/..", nothing, 1, "",
       "Erro: Nome invalido para restaurar: sub/..\n", {}, {}},
      {"name .", oneEntry(".", "x"), ".", nothing, 1, "", "Erro: Nome invalido para restaurar: .\n", {}, {}},
      {"empty name", oneEntry("", "x"), "", nothing, 1, "", "Erro: Nome invalido para restaurar: \n", {}, {}},
      {"link at the target to a file outside", oneEntry("k", "new"), "k",
       [] {
         fs::create_directory("work/restore");
         writeFile("victim", "keep");
         fs::create_symlink("../../victim", "work/restore/k");
       },
       0, "[Keyhold] Extraido para restore/k (3 bytes)\n", "", {{"k", "file new"}}, {"victim"}},
      {"directory at the target", oneEntry("k", "new"), "k", [] { fs::create_directories("work/restore/k"); }, 1, "",
       "Erro: Erro ao gravar restore/k: Is a directory\n", {{"k", "directory"}}, {}},
      {"restore is a dangling link to outside", oneEntry("k", "new"), "k",
       [] { fs::create_symlink("../nowhere", "work/restore"); }, 1, "",
       "Erro: filesystem error: create_directory: File exists [restore]\n", {}, {"work/restore"}},
      {"size of 2^63 - 1", declaredSize("9223372036854775807"), "k", nothing, 1, "",
       "Erro: Dados incompletos no vault para k: 9223372036854775807 bytes declarados", {}, {},
       "[Keyhold] Aviso: vault.khv danificado, importacao 1, byte 85 (16 bytes): dados de k mais curtos que o declarado\n"},
      {"negative size", declaredSize("-1"), "k", nothing, 1, "",
       "Erro: Dados incompletos no vault para k: 18446744073709551615 bytes declarados", {}, {},
       "[Keyhold] Aviso: vault.khv danificado, importacao 1, byte 68 (16 bytes): dados de k mais curtos que o declarado\n"},
      {"size past the end, beyond the memory cap", declaredSize("1610612736"), "k", nothing, 1, "",
       "Erro: Dados incompletos no vault para k: 1610612736 bytes declarados", {}, {},
       "[Keyhold] Aviso: vault.khv danificado, importacao 1, byte 76 (16 bytes): dados de k mais curtos que o declarado\n"},
  };

  for (const HostileCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    fs::create_directory("work");
    writeFile("work/vault.khv", withRoot(c.vault, dir.path()));
    c.plant();
    const auto before = treeOf(dir.path());

    const Confined extract = runConfined("work", {"extract", withRoot(c.requested, dir.path())});
    EXPECT_EQ(extract.status, c.status) << extract.err;
    EXPECT_EQ(extract.out, c.out);
    if (c.errStart.empty()) {
      EXPECT_EQ(extract.err, "");
    } else {
      EXPECT_THAT(extract.err, testing::StartsWith(c.errStart));
      EXPECT_EQ(std::count(extract.err.begin(), extract.err.end(), '\n'), 1) << extract.err;
    }
    EXPECT_LT(extract.peakKiB, kPeakLimitKiB);

    const Confined list = runConfined("work", {"list"});
    EXPECT_EQ(list.status, 0) << list.err;
    EXPECT_EQ(list.out, "t | o\n");
    EXPECT_EQ(list.err, c.listWarning);
    EXPECT_LT(list.peakKiB, kPeakLimitKiB);

    // Nothing changed outside restore/, and restore/ holds exactly what was extracted.
    const auto after = treeOf(dir.path());
    auto expectedOutside = withoutRestoreContents(before);
    if (!c.restored.empty()) expectedOutside["work/restore"] = "directory";
    EXPECT_EQ(withoutRestoreContents(after), expectedOutside);
    std::map<std::string, std::string> restoreHolds;
    for (const auto& [path, what] : after)
      if (path.starts_with("work/restore/")) restoreHolds[path.substr(13)] = what;
    EXPECT_EQ(restoreHolds, c.restored);
    for (const auto& path : c.unchanged) EXPECT_EQ(after.at(path), before.at(path)) << path;
  }
}

// The wizard's extraction flattens stored names the same way; "." and ".."
// name the output directory itself, so they get a numbered name inside it.
TEST(HostileVaults, ExtractionByOffsetWritesOnlyIntoTheOutputDirectory) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..", "out/.._1"}, {".", "out/._1"}, {"../../x", "out/x"}, {"a/..", "out/.._1"}, {"/x", "out/x"}};
  for (const auto& [stored, written] : cases) {
    SCOPED_TRACE(stored);
    ScratchDir dir;
    writeFile("victim", "keep");
    fs::create_directories("nest/out");
    writeFile("nest/vault.khv", oneEntry(stored, "data"));
    const auto before = treeOf(dir.path());
    fs::current_path("nest");
    const auto groups = loadVaultIndex();
    ASSERT_EQ(groups.size(), 1U);
    std::string path, error;
    std::uint64_t bytes = 0;
    EXPECT_TRUE(extractVaultEntry(groups[0].entries[0], "out", path, bytes, error)) << error;
    EXPECT_EQ(path, written);
    fs::current_path(dir.path());
    auto after = treeOf(dir.path());
    EXPECT_EQ(after["nest/" + written], "file data");
    std::erase_if(after, [](const auto& item) { return item.first.starts_with("nest/out/"); });
    EXPECT_EQ(after, before);
  }
}

}  // namespace
