#pragma once
// A pseudo-terminal of fixed size for the curses toolkit to draw on in
// tests, with a keyboard that is a pipe: what the test "typed" is read, then
// the input is closed. Keys can also be queued ahead of it with ungetch.
// Nothing here touches the process's own terminal or standard streams.

#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tui/app.hpp"
#include "tui/curses_api.hpp"

namespace tui_test {

// A terminal type that ncurses-base installs everywhere.
inline constexpr const char* kColourTerminal = "xterm-256color";
inline constexpr const char* kMonochromeTerminal = "xterm-mono";

class TestTerminal {
 public:
  TestTerminal(int rows, int cols, const std::string& typed = "") {
    // The environment's LINES/COLUMNS would override the pty's size.
    ::unsetenv("LINES");
    ::unsetenv("COLUMNS");
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (::openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) throw std::runtime_error("openpty failed");
    int keyboard[2];
    if (::pipe(keyboard) != 0) throw std::runtime_error("pipe failed");
    for (std::size_t done = 0; done < typed.size();) {
      const ssize_t n = ::write(keyboard[1], typed.data() + done, typed.size() - done);
      if (n <= 0) throw std::runtime_error("cannot type into the keyboard pipe");
      done += static_cast<std::size_t>(n);
    }
    ::close(keyboard[1]);
    out_ = ::fdopen(slave_, "w");
    in_ = ::fdopen(keyboard[0], "r");
    // The terminal's output is read all the time, or curses would block once
    // the pty's buffer is full.
    drain_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ssize_t n = ::read(master_, buffer, sizeof buffer);
        if (n > 0) {
          output_.append(buffer, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else {
          break;  // the slave side is closed
        }
      }
    });
  }

  ~TestTerminal() { finish(); }
  TestTerminal(const TestTerminal&) = delete;
  TestTerminal& operator=(const TestTerminal&) = delete;

  std::FILE* out() const { return out_; }
  std::FILE* in() const { return in_; }

  // Closes the terminal and returns all bytes written to it.
  const std::string& finish() {
    if (!finished_) {
      finished_ = true;
      std::fclose(out_);
      std::fclose(in_);
      drain_.join();
      ::close(master_);
    }
    return output_;
  }

  // Gives the terminal a new size and tells the process, as a window
  // manager would: curses reads the size again at its next key read.
  void resize(int rows, int cols) {
    winsize size{};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(cols);
    if (::ioctl(slave_, TIOCSWINSZ, &size) != 0) throw std::runtime_error("TIOCSWINSZ failed");
    ::raise(SIGWINCH);
  }

  // Bells rung on the terminal (BEL bytes; xterm's other sequences hold none).
  int bells() {
    int count = 0;
    for (char c : finish()) count += c == '\a' ? 1 : 0;
    return count;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::FILE* out_ = nullptr;
  std::FILE* in_ = nullptr;
  std::thread drain_;
  std::string output_;
  bool finished_ = false;
};

// A terminal with the toolkit's curses mode started on it.
struct Session {
  explicit Session(int rows, int cols, const std::string& typed = "", const char* type = kColourTerminal)
      : terminal(rows, cols, typed), app(terminal.out(), terminal.in(), type) {}

  // Closes curses mode and the terminal; returns the bells rung.
  int finish() {
    app.shutdown();
    return terminal.bells();
  }

  TestTerminal terminal;
  zadizi::App app;
};

// Queues keys so that the next reads return them in the given order.
inline void pushKeys(std::initializer_list<int> keys) {
  std::vector<int> ordered(keys);
  for (auto key = ordered.rbegin(); key != ordered.rend(); ++key) ::ungetch(*key);
}
inline void pushKeys(const std::vector<int>& keys) {
  for (auto key = keys.rbegin(); key != keys.rend(); ++key) ::ungetch(*key);
}

// True when every queued key has been read (the keyboard pipe is closed).
inline bool keysAllRead() { return ::wgetch(stdscr) == ERR; }

// The characters of `count` cells from (row, col); line-drawing cells give
// their curses letter (ACS_HLINE is 'q'), the right half of a wide character
// gives nothing.
inline std::wstring screenText(int row, int col, int count) {
  std::wstring text;
  for (int x = col; x < col + count && x < getmaxx(stdscr); ++x) {
    cchar_t cell;
    if (::mvin_wch(row, x, &cell) == ERR) break;
    wchar_t chars[CCHARW_MAX + 1] = {};
    attr_t attrs = 0;
    short pair = 0;
    ::getcchar(&cell, chars, &attrs, &pair, nullptr);
    text += chars;
    if (::wcwidth(chars[0]) == 2) ++x;  // its right half repeats it
  }
  return text;
}

inline std::wstring screenRow(int row) { return screenText(row, 0, getmaxx(stdscr)); }

// Colour pair of the cell at (row, col).
inline short cellPair(int row, int col) {
  cchar_t cell;
  ::mvin_wch(row, col, &cell);
  wchar_t chars[CCHARW_MAX + 1] = {};
  attr_t attrs = 0;
  short pair = 0;
  ::getcchar(&cell, chars, &attrs, &pair, nullptr);
  return pair;
}

// True when the cell at (row, col) holds the line-drawing character `acs`.
inline bool cellIsLine(int row, int col, chtype acs) {
  const chtype mask = A_CHARTEXT | A_ALTCHARSET;
  return (::mvinch(row, col) & mask) == (acs & mask);
}

}  // namespace tui_test
