#include "wizard/terminal_signals.hpp"

#include <unistd.h>

#include <cstring>
#include <initializer_list>

#include "tui/curses_api.hpp"
// Last: it defines terminal capability names as macros.
#include <term.h>

namespace wizard {

TerminalSignalGuard::TerminalSignalGuard()
    : fd_(::isatty(STDOUT_FILENO) != 0 ? STDOUT_FILENO : -1),
      haveSavedModes_(fd_ >= 0 && ::tcgetattr(fd_, &savedModes_) == 0),
      scope_(process_signals::Scope::cleanup(process_signals::kEndingSignals, giveTerminalBack, this)) {}

void TerminalSignalGuard::giveTerminalBack(int, void* self) noexcept {
  const auto& guard = *static_cast<const TerminalSignalGuard*>(self);
  if (guard.fd_ < 0) return;
  if (guard.haveExitSequence_.load()) {
    const ssize_t ignored = ::write(guard.fd_, guard.exitSequence_, guard.exitSequenceLength_);
    (void)ignored;  // nothing more can be done about a gone terminal
  }
  if (guard.haveSavedModes_.load()) ::tcsetattr(guard.fd_, TCSANOW, &guard.savedModes_);
  // Keys typed ahead (a passphrase half typed) must not reach the shell.
  ::tcflush(guard.fd_, TCIFLUSH);
}

void TerminalSignalGuard::appendCapability(const char* name) {
  const char* value = ::tigetstr(const_cast<char*>(name));
  if (value == nullptr || value == reinterpret_cast<const char*>(-1)) return;
  const std::size_t length = std::strlen(value);
  if (exitSequenceLength_ + length > sizeof exitSequence_) return;
  std::memcpy(exitSequence_ + exitSequenceLength_, value, length);
  exitSequenceLength_ += length;
}

void TerminalSignalGuard::learnCursesExit() {
  haveExitSequence_.store(false);
  exitSequenceLength_ = 0;
  // Plain attributes, visible cursor, keypad off, back from the alternate screen.
  for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"}) appendCapability(name);
  haveExitSequence_.store(true);
}

}  // namespace wizard
