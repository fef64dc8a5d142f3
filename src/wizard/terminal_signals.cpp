#include "wizard/terminal_signals.hpp"

#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "tui/curses_api.hpp"
// Last: it defines terminal capability names as macros.
#include <term.h>

namespace wizard {
namespace {

// Every signal whose default ends the process.
constexpr int kSignals[kGuardedSignalCount] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2,
                                               SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPIPE, SIGIO,
                                               SIGPWR,  SIGSYS,    SIGTRAP, SIGABRT};

// Read by the handler, so only plain data written before the handler can
// see it (the flags are set last).
int terminalFd = -1;
termios savedModes{};
volatile std::sig_atomic_t haveSavedModes = 0;
char exitSequence[256];
std::size_t exitSequenceLength = 0;
volatile std::sig_atomic_t haveExitSequence = 0;

// Only async-signal-safe calls: write, tcsetattr, signal, raise.
void restoreTerminalAndDie(int signalNumber) {
  if (terminalFd >= 0) {
    if (haveExitSequence != 0) {
      const ssize_t ignored = ::write(terminalFd, exitSequence, exitSequenceLength);
      (void)ignored;  // nothing more can be done about a gone terminal
    }
    if (haveSavedModes != 0) ::tcsetattr(terminalFd, TCSANOW, &savedModes);
    // Keys typed ahead (a passphrase half typed) must not reach the shell.
    ::tcflush(terminalFd, TCIFLUSH);
  }
  std::signal(signalNumber, SIG_DFL);
  std::raise(signalNumber);  // delivered when this handler returns
}

void appendCapability(const char* name) {
  const char* value = ::tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
  const std::size_t length = std::strlen(value);
  if (exitSequenceLength + length > sizeof exitSequence) return;
  std::memcpy(exitSequence + exitSequenceLength, value, length);
  exitSequenceLength += length;
}

}  // namespace

TerminalSignalGuard::TerminalSignalGuard() {
  haveExitSequence = 0;
  haveSavedModes = 0;
  terminalFd = ::isatty(STDOUT_FILENO) != 0 ? STDOUT_FILENO : -1;
  if (terminalFd >= 0 && ::tcgetattr(terminalFd, &savedModes) == 0) haveSavedModes = 1;

  struct sigaction action {};
  action.sa_handler = restoreTerminalAndDie;
  sigemptyset(&action.sa_mask);
  for (int signalNumber : kSignals) sigaddset(&action.sa_mask, signalNumber);
  for (int i = 0; i < kGuardedSignalCount; ++i) {
    ::sigaction(kSignals[i], nullptr, &previous_[i]);
    // A signal the caller ignores (nohup) stays ignored.
    if (previous_[i].sa_handler != SIG_IGN) ::sigaction(kSignals[i], &action, nullptr);
  }
}

TerminalSignalGuard::~TerminalSignalGuard() {
  for (int i = 0; i < kGuardedSignalCount; ++i) ::sigaction(kSignals[i], &previous_[i], nullptr);
  haveExitSequence = 0;
}

void TerminalSignalGuard::learnCursesExit() {
  haveExitSequence = 0;
  exitSequenceLength = 0;
  // Plain attributes, visible cursor, keypad off, back from the alternate screen.
  for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) appendCapability(name);
  haveExitSequence = 1;
}

}  // namespace wizard
