#pragma once
// Ctrl-C, kill and a closed terminal must not leave the user's terminal in
// curses mode: while a guard is alive, every signal that would end the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, ...) gives the
// terminal back, discards the keys typed ahead, and then ends the process
// by that signal (status 128 + n). It is a cleanup scope of the process's
// signal handler (signals/process_signals.hpp), so a commit inside the
// wizard still defers its signals, and a restore removes its temporaries
// before the terminal is given back.

#include <termios.h>

#include <atomic>
#include <cstddef>

#include "signals/process_signals.hpp"

namespace wizard {

class TerminalSignalGuard {
 public:
  // Notes the terminal's modes and takes the signals. Construct it before
  // curses starts, so curses leaves these signals to us.
  TerminalSignalGuard();

  // Once curses runs: learns how to leave its screen (the terminal's own
  // escape sequences), for a signal that arrives from then on.
  void learnCursesExit();

 private:
  // Async-signal-safe: write, tcsetattr, tcflush.
  static void giveTerminalBack(int signalNumber, void* self) noexcept;
  void appendCapability(const char* name);

  // Read by the handler: each flag says its data is complete.
  int fd_;
  termios savedModes_{};
  std::atomic<bool> haveSavedModes_;
  char exitSequence_[256] = {};
  std::size_t exitSequenceLength_ = 0;
  std::atomic<bool> haveExitSequence_{false};
  process_signals::Scope scope_;  // last: opened once the rest is in place, closed first
};

}  // namespace wizard
