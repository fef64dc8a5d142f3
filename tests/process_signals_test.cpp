// How the process's signal scopes nest: each case runs in a child process
// that opens scopes and raises a signal; the parent sees what the cleanups
// did (a log written through a pipe, files removed) and how the child ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "signals/process_signals.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using process_signals::kInterrupts;
using process_signals::Scope;
using testing_support::ScratchDir;

namespace {

int logFd = -1;

void logByte(char byte) {
  const ssize_t ignored = ::write(logFd, &byte, 1);
  (void)ignored;
}

// Each cleanup writes its letter; SIGCONT writes it in upper case.
void logLetter(int signalNumber, void* letter) noexcept {
  const char byte = *static_cast<const char*>(letter);
  logByte(signalNumber == SIGCONT ? static_cast<char>(byte - 'a' + 'A') : byte);
}

char kOuter = 'o', kInner = 'i';

Scope logging(process_signals::SignalSet signals, char& letter) {
  return Scope::cleanup(signals, logLetter, &letter);
}

void previousHandler(int) {
  logByte('p');
  ::_exit(7);
}

struct Ending {
  std::string log;
  int signal = 0;  // what ended the child, 0 when it exited
  int status = 0;  // its exit status otherwise
  int stops = 0;   // times it stopped (each continued at once)
};

// Runs `body` in a child with SIGINT, SIGTERM and SIGHUP as a new process
// has them (curses tests run before may have left their handlers behind).
Ending runInChild(const std::function<void()>& body) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipeFds[0]);
    logFd = pipeFds[1];
    ::setpgid(0, 0);  // its own group, which a stop signal may stop
    ::alarm(20);      // a handler that loops ends here, as a failure
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) ::signal(signalNumber, SIG_DFL);
    body();
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  Ending ending;
  int status = 0;
  while (::waitpid(pid, &status, WUNTRACED) == pid && WIFSTOPPED(status)) {
    ++ending.stops;
    ::kill(pid, SIGCONT);
  }
  ending.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  ending.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  char buffer[64];
  for (ssize_t count; (count = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) ending.log.append(buffer, count);
  ::close(pipeFds[0]);
  return ending;
}

struct Case {
  const char* what;
  std::function<void()> body;
  std::string log;
  int signal;
  int status = 0;
  int stops = 0;
};

TEST(ProcessSignals, ScopesNestAsTheirHeaderSays) {
  const std::vector<Case> cases = {
      {"a cleanup runs, then the signal ends the process",
       [] {
         const Scope outer = logging(kInterrupts, kOuter);
         ::raise(SIGTERM);
       },
       "o", SIGTERM},
      {"nested cleanups run innermost first",
       [] {
         const Scope outer = logging(kInterrupts, kOuter);
         const Scope inner = logging(kInterrupts, kInner);
         ::raise(SIGINT);
       },
       "io", SIGINT},
      {"a scope is left out for a signal it does not take",
       [] {
         const Scope outer = logging(process_signals::kEndingSignals, kOuter);
         const Scope inner = logging({SIGUSR1}, kInner);
         ::raise(SIGHUP);
       },
       "o", SIGHUP},
      {"a noting scope inside defers the signal; ending by it later runs the cleanups still open",
       [] {
         const Scope outer = logging(kInterrupts, kOuter);
         {
           const Scope commit = Scope::noting(process_signals::kCommitSignals);
           ::raise(SIGTERM);
           ::raise(SIGINT);  // the first one noted is kept
           if (process_signals::noted() == SIGTERM) logByte('n');
         }
         process_signals::endByNotedSignal();
         ::_exit(1);
       },
       "no", SIGTERM},
      {"a noting scope defers the signal even below cleanup scopes opened after it",
       [] {
         const Scope commit = Scope::noting(kInterrupts);
         const Scope inner = logging(kInterrupts, kInner);
         ::raise(SIGHUP);
         if (process_signals::noted() == SIGHUP) logByte('n');
         process_signals::forget();
       },
       "n", 0},
      {"a signal ignored before the scope stays ignored",
       [] {
         ::signal(SIGTERM, SIG_IGN);
         const Scope outer = logging(kInterrupts, kOuter);
         ::raise(SIGTERM);
       },
       "", 0},
      {"once the last scope ends, the handler there was before is back",
       [] {
         ::signal(SIGTERM, previousHandler);
         { const Scope outer = logging(kInterrupts, kOuter); }
         ::raise(SIGTERM);
       },
       "p", 0, 7},
      {"a stop runs the cleanups and stops; SIGCONT runs them again and the process goes on",
       [] {
         const Scope prompt = logging(process_signals::kStopAndContinue, kInner);
         ::raise(SIGTSTP);
       },
       "iI", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Ending ending = runInChild(c.body);
    EXPECT_EQ(ending.log, c.log);
    EXPECT_EQ(ending.signal, c.signal);
    if (c.signal == 0) {
      EXPECT_EQ(ending.status, c.status);
    }
    EXPECT_EQ(ending.stops, c.stops);
  }
}

// A restore batch inside the wizard: every temporary goes, then the
// terminal is given back, then the signal ends the process.
TEST(ProcessSignals, EveryFileOfABatchIsRemovedBeforeTheOuterCleanup) {
  ScratchDir dir;
  const std::size_t batch = 512;
  for (std::size_t i = 0; i < batch; ++i) testing_support::writeFile("t" + std::to_string(i), "x");
  testing_support::writeFile("kept", "x");
  const Ending ending = runInChild([] {
    const Scope wizard = logging(process_signals::kEndingSignals, kOuter);
    std::vector<std::unique_ptr<process_signals::RemovedOnSignal>> files;
    for (std::size_t i = 0; i < batch; ++i)
      files.push_back(std::make_unique<process_signals::RemovedOnSignal>("t" + std::to_string(i)));
    ::raise(SIGHUP);
  });
  EXPECT_EQ(ending.signal, SIGHUP);
  EXPECT_EQ(ending.log, "o");
  std::vector<std::string> left;
  for (const auto& item : fs::directory_iterator(".")) left.push_back(item.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"kept"});
}

TEST(ProcessSignals, MoreScopesThanTheTableHoldsAreRefused) {
  std::vector<std::optional<Scope>> scopes(process_signals::kMostScopes);
  for (auto& scope : scopes) scope.emplace(Scope::noting({SIGUSR2}));
  EXPECT_THROW(Scope::noting({SIGUSR2}), std::length_error);
  scopes.back().reset();
  EXPECT_NO_THROW(Scope::noting({SIGUSR2}));
}

}  // namespace
