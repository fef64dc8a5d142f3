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
  return testing_support::keyholdWithPassFile(
      args, false,
      {"-u", "KEYHOLD_NEW_PASSPHRASE_FILE", "KEYHOLD_PASSPHRASE_FILE=" + (fs::current_path() / pass).string()});
}

using PasswdRun = testing_support::KilledRun;

// `keyhold passwd` from `from` to `to`, killed after `killAfter` unless it
// ended first (never when zero).
PasswdRun passwd(const std::string& from, const std::string& to, std::chrono::microseconds killAfter) {
  return testing_support::runKeyholdKilledAfter(
      {"passwd"},
      {{"KEYHOLD_PASSPHRASE_FILE", (fs::current_path() / from).string()},
       {"KEYHOLD_NEW_PASSPHRASE_FILE", (fs::current_path() / to).string()}},
      killAfter);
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
