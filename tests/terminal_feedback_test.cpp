// What a person at the keyboard is told: a failure said once with the
// system's reason, and questions seen even when standard output is a file.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "test_support.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using namespace fixtures;
using testing::HasSubstr;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

TEST(CommandFeedback, RestoreIntoAPlaceItCannotMakeFailsOnceWithTheReason) {
  ScratchDir dir;
  writeFile("vault.khv", blockHead("t1", "o1") + entry("a", "1") + entry("b", "2") + entry("c", "3") + kBlockEnd);
  writeFile("plainfile", "not a directory");
  const auto run = runKeyhold({"restore", "1", "plainfile/sub"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  // One line: the place and the system's reason, no library's wording.
  EXPECT_THAT(run.err, testing::MatchesRegex("Erro: Erro ao criar plainfile/sub: [A-Z][a-z ]+\n"));
  EXPECT_EQ(readFile("plainfile"), "not a directory");
}

// Reads what the terminal shows until `wanted` appears (or 20 s pass).
std::string readUntil(int master, const std::string& wanted) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd ready{master, POLLIN, 0};
    if (::poll(&ready, 1, 200) <= 0) continue;
    char buffer[512];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return seen;
}

TEST(CommandFeedback, AddWithOutputToAFileAsksOnTheTerminalToo) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/secret.bin", std::string(32, '\x5a'));
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  const int log = ::open("add.log", O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(log, 0);
  const std::string binary = testing_support::keyholdBinary();
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(30);  // never hang the suite
    ::dup2(slave, STDIN_FILENO);
    ::dup2(log, STDOUT_FILENO);
    ::dup2(slave, STDERR_FILENO);
    ::execl(binary.c_str(), binary.c_str(), "add", "keys", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(slave);
  ::close(log);
  const std::string shown = readUntil(master, "Escolha (0/1/2): ");
  EXPECT_THAT(shown, HasSubstr("[Keyhold] Arquivo secret.bin tem 32 bytes."));
  ASSERT_EQ(::write(master, "2\n", 2), 2);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ::close(master);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Standard output holds the question as it always did, and the result.
  const std::string logged = readFile("add.log");
  EXPECT_THAT(logged, testing::StartsWith("[Keyhold] Arquivo secret.bin tem 32 bytes."));
  EXPECT_THAT(logged, HasSubstr("Escolha (0/1/2): "));
  EXPECT_THAT(logged, HasSubstr("[Keyhold] Total bytes armazenados: 32\n"));
  EXPECT_THAT(readFile("vault.khv"), HasSubstr("AES-256-GCM"));
}

}  // namespace
