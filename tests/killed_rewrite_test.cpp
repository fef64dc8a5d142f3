// A real `keyhold passwd` killed with SIGKILL at many moments: the vault is
// always exactly one whole vault, opened by exactly one of the old and the
// new passphrase, and the next command that rewrites it leaves no stray file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace fs = std::filesystem;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

RunResult keyholdWith(const std::vector<std::string>& args, const std::string& pass) {
  std::vector<std::string> argv = {"env", "-u", "KEYHOLD_NEW_PASSPHRASE_FILE",
                                   "KEYHOLD_PASSPHRASE_FILE=" + (fs::current_path() / pass).string(), "setsid", "-w",
                                   testing_support::keyholdBinary()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv);
}

struct PasswdRun {
  bool killed = false;
  int exitStatus = -1;
  std::chrono::microseconds elapsed{};
};

// `keyhold passwd` from `from` to `to`, killed after `killAfter` unless it
// ended first (never when zero).
PasswdRun passwd(const std::string& from, const std::string& to, std::chrono::microseconds killAfter) {
  const std::string binary = testing_support::keyholdBinary();
  const std::string current = (fs::current_path() / from).string();
  const std::string fresh = (fs::current_path() / to).string();
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    setsid();
    setenv("KEYHOLD_PASSPHRASE_FILE", current.c_str(), 1);
    setenv("KEYHOLD_NEW_PASSPHRASE_FILE", fresh.c_str(), 1);
    execl(binary.c_str(), binary.c_str(), "passwd", static_cast<char*>(nullptr));
    _exit(127);
  }
  if (killAfter.count() > 0) {
    std::this_thread::sleep_until(start + killAfter);
    kill(pid, SIGKILL);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  PasswdRun run;
  run.elapsed = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  run.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  run.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(KilledRewrites, AKilledPasswdLeavesOneWholeVaultThatOnePassphraseOpens) {
  ScratchDir dir;
  std::mt19937 random(20261213);
  writeFile("a", "passphrase a\n");
  writeFile("b", "passphrase b\n");
  fs::create_directories("keys");
  std::string big(6 << 20, '\0');
  for (char& c : big) c = static_cast<char>(random());
  writeFile("keys/kyber_big.pub", big);
  writeFile("keys/kyber_small.pub", "small\n");
  ASSERT_EQ(keyholdWith({"init", "--encrypt"}, "a").status, 0);
  ASSERT_EQ(keyholdWith({"add", "keys"}, "a").status, 0);
  ASSERT_EQ(keyholdWith({"add", "keys"}, "a").status, 0);
  fs::remove_all("keys");
  const std::vector<std::string> settled = namesIn(".");

  // One passwd run to its end tells how long it takes here.
  std::string current = "a", other = "b";
  PasswdRun calibration = passwd(current, other, {});
  ASSERT_EQ(calibration.exitStatus, 0);
  std::swap(current, other);
  auto expected = calibration.elapsed;

  constexpr int kKillsWanted = 12;
  int kills = 0, oldOpens = 0, newOpens = 0;
  for (int attempt = 0; kills < kKillsWanted && attempt < 60; ++attempt) {
    const auto delay = std::chrono::microseconds(
        std::uniform_int_distribution<long>(expected.count() / 2, expected.count() * 21 / 20)(random));
    const PasswdRun run = passwd(current, other, delay);
    if (!run.killed) {
      ASSERT_EQ(run.exitStatus, 0);
      std::swap(current, other);
      expected = std::min(expected, run.elapsed);
      continue;
    }
    ++kills;
    // Exactly one passphrase opens the vault, and every byte reads back.
    const RunResult withCurrent = keyholdWith({"cat", "--import", "1", "kyber_big.pub"}, current);
    const RunResult withOther = keyholdWith({"cat", "--import", "2", "kyber_big.pub"}, other);
    ASSERT_NE(withCurrent.status == 0, withOther.status == 0) << withCurrent.err << withOther.err;
    const RunResult& opened = withCurrent.status == 0 ? withCurrent : withOther;
    ASSERT_EQ(opened.out, big);
    if (withOther.status == 0) {
      ++newOpens;
      std::swap(current, other);
    } else {
      ++oldOpens;
    }
    // The next rewrite takes the lock and clears what the killed one left.
    ASSERT_EQ(passwd(current, other, {}).exitStatus, 0);
    std::swap(current, other);
    ASSERT_EQ(namesIn("."), settled);
  }
  ASSERT_GE(kills, kKillsWanted) << "passwd ended before the kill";
  std::cout << "[ kills    ] " << kills << " (old vault " << oldOpens << ", new vault " << newOpens << ")\n";
  const RunResult verified = keyholdWith({"verify", "--authenticate"}, current);
  EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
}

}  // namespace
