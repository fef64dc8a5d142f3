#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "crypto/passphrase_source.hpp"
#include "test_support.hpp"

namespace vault_crypto {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchDir;
using testing_support::writeFile;

PassphraseSources fileSource(const std::string& path) {
  PassphraseSources sources;
  sources.file = path;
  return sources;
}

// What a call threw, or nothing.
template <typename Call>
std::optional<PassphraseErrorKind> errorOf(Call call) {
  try {
    call();
  } catch (const PassphraseError& error) {
    return error.kind();
  }
  return std::nullopt;
}

TEST(CryptoPassphrase, TheFilesFirstLineIsThePassphrase) {
  ScratchDir scratch;
  struct Case {
    std::string contents;
    std::optional<std::string> passphrase;  // nothing: refused
    std::optional<PassphraseErrorKind> error;
  };
  const std::string longest(kMaxPassphraseBytes, 'x');
  const Case cases[] = {
      {"pw\n", "pw", std::nullopt},
      {"pw", "pw", std::nullopt},
      {"pw\r\n", "pw", std::nullopt},
      {"pw\nsecond line\n", "pw", std::nullopt},
      {"  spaces kept \t\n", "  spaces kept \t", std::nullopt},
      {"p\rw\n", "p\rw", std::nullopt},  // only a carriage return at the end goes
      {longest + "\r\n", longest, std::nullopt},
      {"", std::nullopt, PassphraseErrorKind::Empty},
      {"\n", std::nullopt, PassphraseErrorKind::Empty},
      {"\r\n", std::nullopt, PassphraseErrorKind::Empty},
      {"\nsecond line\n", std::nullopt, PassphraseErrorKind::Empty},
      {longest + "y\n", std::nullopt, PassphraseErrorKind::TooLong},
  };
  for (const Case& c : cases) {
    writeFile("pass", c.contents);
    const std::string shown = c.contents.substr(0, 20);
    for (auto read : {readPassphrase, readNewPassphrase}) {
      if (c.passphrase) {
        EXPECT_EQ(read(fileSource("pass")).text(), *c.passphrase) << shown;
      } else {
        EXPECT_EQ(errorOf([&] { read(fileSource("pass")); }), c.error) << shown;
      }
    }
  }
}

TEST(CryptoPassphrase, AFileThatCannotBeReadIsAnErrorNamingIt) {
  ScratchDir scratch;
  fs::create_directory("folder");
  for (const std::string path : {"missing", "folder"}) {
    try {
      readPassphrase(fileSource(path));
      ADD_FAILURE() << path << " was read";
    } catch (const PassphraseError& error) {
      EXPECT_EQ(error.kind(), PassphraseErrorKind::FileUnreadable) << path;
      EXPECT_NE(std::string(error.what()).find(path), std::string::npos) << error.what();
    }
  }
}

TEST(CryptoPassphrase, AFileWithoutReadPermissionIsAnError) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  ScratchDir scratch;
  writeFile("locked", "pw\n");
  fs::permissions("locked", fs::perms::none);
  EXPECT_EQ(errorOf([] { readPassphrase(fileSource("locked")); }), PassphraseErrorKind::FileUnreadable);
}

TEST(CryptoPassphrase, TheFileWinsAndWithNeitherSourceTheErrorIsImmediate) {
  ScratchDir scratch;
  writeFile("pass", "from the file\n");
  int terminalsOpened = 0;
  PassphraseSources sources = fileSource("pass");
  sources.openTerminal = [&]() -> std::unique_ptr<PassphraseTerminal> {
    ++terminalsOpened;
    return nullptr;
  };
  EXPECT_EQ(readPassphrase(sources).text(), "from the file");
  EXPECT_EQ(terminalsOpened, 0);

  sources.file.reset();
  EXPECT_EQ(errorOf([&] { readPassphrase(sources); }), PassphraseErrorKind::NoSource);
  EXPECT_EQ(errorOf([&] { readNewPassphrase(sources); }), PassphraseErrorKind::NoSource);
  EXPECT_EQ(terminalsOpened, 2);
  EXPECT_EQ(errorOf([] { readPassphrase(PassphraseSources{}); }), PassphraseErrorKind::NoSource);
}

TEST(CryptoPassphrase, TheProcessSourcesComeFromTheVariableAnEmptyOneCountingAsUnset) {
  const char* saved = std::getenv(kPassphraseFileVariable);
  const std::optional<std::string> previous = saved ? std::optional<std::string>(saved) : std::nullopt;
  ::setenv(kPassphraseFileVariable, "/some/file", 1);
  EXPECT_EQ(PassphraseSources::fromProcess().file, "/some/file");
  ::setenv(kPassphraseFileVariable, "", 1);
  EXPECT_FALSE(PassphraseSources::fromProcess().file);
  ::unsetenv(kPassphraseFileVariable);
  EXPECT_FALSE(PassphraseSources::fromProcess().file);
  if (previous) ::setenv(kPassphraseFileVariable, previous->c_str(), 1);
}

// A terminal that is a pair of pipes: what the test typed, and what was shown.
struct PipeTerminal {
  explicit PipeTerminal(const std::string& typed) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe failed");
    EXPECT_EQ(::write(in[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    ::close(in[1]);
    inFd = in[0];
    shownFd = out[0];
    outFd = out[1];
  }
  ~PipeTerminal() {
    ::close(inFd);
    ::close(outFd);
    ::close(shownFd);
  }
  PassphraseSources sources() {
    PassphraseSources result;
    result.openTerminal = [this] { return std::make_unique<DescriptorTerminal>(inFd, outFd); };
    return result;
  }
  std::string shown() {
    ::close(outFd);
    outFd = -1;
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(shownFd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }
  int inFd;
  int outFd;
  int shownFd;
};

TEST(CryptoPassphrase, TheTerminalIsAskedOnceForAVaultAndTwiceForANewOne) {
  {
    PipeTerminal terminal("hunter2\r\nnext\n");
    EXPECT_EQ(readPassphrase(terminal.sources()).text(), "hunter2");
    EXPECT_EQ(terminal.shown(), "Senha: ");
  }
  {
    PipeTerminal terminal("new one\nnew one\n");
    EXPECT_EQ(readNewPassphrase(terminal.sources()).text(), "new one");
    EXPECT_EQ(terminal.shown(), "Nova senha: Repita a nova senha: ");
  }
  struct Case {
    const char* typed;
    bool fresh;
    PassphraseErrorKind error;
  };
  const Case refusals[] = {
      {"", false, PassphraseErrorKind::NotEntered},       // end of input at once
      {"\n", false, PassphraseErrorKind::Empty},
      {"one\ntwo\n", true, PassphraseErrorKind::Mismatch},
      {"one\none \n", true, PassphraseErrorKind::Mismatch},
      {"\n\n", true, PassphraseErrorKind::Empty},
      {"one\n", true, PassphraseErrorKind::NotEntered},  // no repetition came
  };
  for (const Case& c : refusals) {
    PipeTerminal terminal(c.typed);
    const auto error = errorOf([&] {
      if (c.fresh) readNewPassphrase(terminal.sources());
      else readPassphrase(terminal.sources());
    });
    EXPECT_EQ(error, c.error) << '"' << c.typed << '"';
  }
}

// Reads the master side of a pty until `wanted` has appeared (or 10 s passed).
std::string readUntil(int master, const std::string& wanted) {
  std::string seen;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (seen.find(wanted) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd poller{master, POLLIN, 0};
    if (::poll(&poller, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<std::size_t>(n));
  }
  return seen;
}

bool echoOn(int fd) {
  termios modes{};
  EXPECT_EQ(::tcgetattr(fd, &modes), 0);
  return (modes.c_lflag & ECHO) != 0;
}

TEST(CryptoPassphrase, OnATerminalNothingTypedIsEchoedAndEchoComesBack) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  ASSERT_TRUE(echoOn(slave));
  DescriptorTerminal terminal(slave, slave);
  std::string answer;
  std::thread asking([&] { answer = std::string(terminal.askHidden("Passphrase: ").text()); });
  EXPECT_NE(readUntil(master, "Passphrase: ").find("Passphrase: "), std::string::npos);
  EXPECT_FALSE(echoOn(slave));
  ASSERT_EQ(::write(master, "hunter2\n", 8), 8);
  asking.join();
  EXPECT_EQ(answer, "hunter2");
  EXPECT_TRUE(echoOn(slave));
  const std::string after = readUntil(master, "\n");
  EXPECT_EQ(after.find("hunter2"), std::string::npos) << after;
  EXPECT_NE(after.find('\n'), std::string::npos);  // Enter still ends the line on screen
  ::close(slave);
  ::close(master);
}

// In a child: asks for the passphrase as the commands do (on /dev/tty) and
// exits 0 when it was `expected`, 1 when it was not, 2 on an error.
[[noreturn]] void askAndExit(const std::string& expected) {
  ::unsetenv(kPassphraseFileVariable);
  try {
    const SecureBuffer passphrase = readPassphrase(PassphraseSources::fromProcess());
    ::_exit(passphrase.text() == expected ? 0 : 1);
  } catch (...) {
    ::_exit(2);
  }
}

// The child makes the pty's slave its controlling terminal, so it is what
// /dev/tty opens, and asks for the passphrase as the commands will.
pid_t askInChildOnControllingTerminal(int master, int slave) {
  const pid_t child = ::fork();
  if (child != 0) return child;
  ::close(master);
  ::alarm(20);  // never hang the suite
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(3);
  ::close(slave);
  askAndExit("typed on the terminal");
}

TEST(CryptoPassphrase, TheControllingTerminalIsAskedAndASignalStillRestoresEcho) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int status = 0;

  pid_t child = askInChildOnControllingTerminal(master, slave);
  readUntil(master, "Senha: ");
  EXPECT_FALSE(echoOn(slave));
  const std::string typed = "typed on the terminal\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(echoOn(slave));

  for (int signalNumber : {SIGTERM, SIGINT}) {
    child = askInChildOnControllingTerminal(master, slave);
    readUntil(master, "Senha: ");
    EXPECT_FALSE(echoOn(slave));
    ::kill(child, signalNumber);
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signalNumber) << status;
    EXPECT_TRUE(echoOn(slave)) << "after signal " << signalNumber;
  }
  ::close(slave);
  ::close(master);
}

// Ctrl-Z at the prompt gives the terminal back with echo on; once continued
// (fg) echo goes off again and the prompt is shown anew, what was typed
// before the stop discarded, so nothing typed after fg is ever echoed.
TEST(CryptoPassphrase, AStopAtThePromptGivesEchoBackAndAsksAgainWhenContinued) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t leader = ::fork();
  if (leader == 0) {
    // The session's leader, as a shell is: it gives the terminal to a process
    // group of the asker's own (a stop of an orphaned group would be
    // discarded) and reports the asker's pid and each of its stops.
    ::close(master);
    ::close(report[0]);
    ::alarm(20);  // never hang the suite
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) ::_exit(3);
    const pid_t asker = ::fork();
    if (asker == 0) {
      ::close(report[1]);
      ::setpgid(0, 0);
      while (::tcgetpgrp(slave) != ::getpid()) ::usleep(1000);
      ::close(slave);
      askAndExit("typed after fg");
    }
    ::setpgid(asker, asker);
    if (::tcsetpgrp(slave, asker) != 0 || ::write(report[1], &asker, sizeof asker) != sizeof asker) ::_exit(4);
    for (;;) {
      int status = 0;
      if (::waitpid(asker, &status, WUNTRACED) != asker) ::_exit(5);
      if (!WIFSTOPPED(status)) ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 6);
      const char stopped = 'S';
      if (::write(report[1], &stopped, 1) != 1) ::_exit(7);
    }
  }
  ::close(report[1]);
  pid_t asker = 0;
  ASSERT_EQ(::read(report[0], &asker, sizeof asker), static_cast<ssize_t>(sizeof asker));
  readUntil(master, "Senha: ");
  EXPECT_FALSE(echoOn(slave));
  ASSERT_EQ(::write(master, "typed before", 12), 12);

  ::kill(asker, SIGTSTP);
  char stopped = 0;
  ASSERT_EQ(::read(report[0], &stopped, 1), 1);
  EXPECT_TRUE(echoOn(slave)) << "while stopped";
  ::kill(asker, SIGCONT);
  EXPECT_NE(readUntil(master, "Senha: ").find("Senha: "), std::string::npos);
  EXPECT_FALSE(echoOn(slave)) << "once continued";
  const std::string typed = "typed after fg\n";
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int status = 0;
  ASSERT_EQ(::waitpid(leader, &status, 0), leader);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(echoOn(slave));
  ::close(report[0]);
  ::close(slave);
  ::close(master);
}

TEST(CryptoPassphrase, WithoutATerminalOrAFileTheRealSourcesFailAtOnce) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::alarm(20);    // a wait would end here, as a failure
    ::setsid();     // no controlling terminal from now on
    ::close(STDIN_FILENO);
    ::unsetenv(kPassphraseFileVariable);
    const auto error = errorOf([] { readPassphrase(PassphraseSources::fromProcess()); });
    ::_exit(error == PassphraseErrorKind::NoSource ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

}  // namespace
}  // namespace vault_crypto
