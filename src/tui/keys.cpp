#include "tui/keys.hpp"

#include <cerrno>

#include "tui/curses_api.hpp"

namespace zadizi {
namespace {

// Bounds the retries so a signal storm cannot hold the screen forever.
constexpr int kMaxInterruptedReads = 100;

}  // namespace

static_assert(kInputClosed == ERR, "readKey reports a closed input as curses' ERR");

int readKey() {
  for (int attempt = 0;; ++attempt) {
    errno = 0;
    const int key = wgetch(stdscr);
    if (key != ERR) return key;
    if (errno != EINTR || attempt >= kMaxInterruptedReads) return kInputClosed;
  }
}

bool isEnterKey(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }

bool isBackspaceKey(int key) { return key == 8 || key == 127 || key == KEY_BACKSPACE; }

bool isPrintableKey(int key) { return key >= 32 && key <= 126; }

}  // namespace zadizi
