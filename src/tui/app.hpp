#pragma once
// zadizi::App: while one is active the terminal is in curses mode.

#include <cstdio>
#include <string>

struct screen;  // curses' SCREEN

namespace zadizi {

class App {
 public:
  // Curses mode on the process's own terminal: the TERM terminal type,
  // standard output and standard input. Throws std::runtime_error when that
  // terminal cannot be driven (no TERM, an unknown type).
  App();

  // Curses mode on a given terminal, e.g. a pseudo-terminal.
  App(std::FILE* out, std::FILE* in, const char* terminalType);

  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Ends curses mode and gives the terminal back; a second call does nothing.
  void shutdown();

  bool active() const { return active_; }

 private:
  void start(std::FILE* out, std::FILE* in, const char* terminalType);

  bool active_ = false;
  screen* screen_ = nullptr;
  std::string previousCharacterLocale_;
};

}  // namespace zadizi
