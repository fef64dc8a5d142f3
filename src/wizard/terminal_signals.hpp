#pragma once
// Ctrl-C, kill and a closed terminal must not leave the user's terminal in
// curses mode: while a guard is alive, every signal that would end the
// process (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, ...) gives the
// terminal back, discards the keys typed ahead, and then ends the process
// by that signal (status 128 + n).

#include <csignal>

namespace wizard {

inline constexpr int kGuardedSignalCount = 16;

class TerminalSignalGuard {
 public:
  // Notes the terminal's modes and takes the three signals. Construct it
  // before curses starts, so curses leaves these signals to us.
  TerminalSignalGuard();
  // Gives the signals back their previous handling.
  ~TerminalSignalGuard();
  TerminalSignalGuard(const TerminalSignalGuard&) = delete;
  TerminalSignalGuard& operator=(const TerminalSignalGuard&) = delete;

  // Once curses runs: learns how to leave its screen (the terminal's own
  // escape sequences), for a signal that arrives from then on.
  void learnCursesExit();

 private:
  struct sigaction previous_[kGuardedSignalCount] = {};
};

}  // namespace wizard
