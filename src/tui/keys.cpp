#include "tui/keys.hpp"

#include <cerrno>

#include "tui/curses_api.hpp"
#include "tui/text.hpp"

namespace zadizi {
namespace {

// Bounds the retries so a signal storm cannot hold the screen forever.
constexpr int kMaxInterruptedReads = 100;

// Longest run of parameter bytes taken as part of one unknown sequence.
constexpr int kMaxSequenceLength = 16;

int blockingRead() {
  for (int attempt = 0;; ++attempt) {
    errno = 0;
    const int key = wgetch(stdscr);
    if (key != ERR) return key;
    if (errno != EINTR || attempt >= kMaxInterruptedReads) return kInputClosed;
  }
}

// The next key if it is already there (or comes within `waitMs`), else ERR.
int readIfThere(int waitMs) {
  wtimeout(stdscr, waitMs);
  const int key = wgetch(stdscr);
  wtimeout(stdscr, -1);
  return key;
}

bool isByte(int key) { return key >= 0 && key <= 0xFF; }

// After Esc and `next` (a byte that came with it): the rest of the sequence
// they start is read and dropped. A control sequence ("Esc [" parameters, a
// final byte) and "Esc O" plus one byte are what terminals send for keys
// the terminal type does not name; anything else is Alt with one character.
void dropSequenceAfterEscape(int next) {
  if (next == '[') {
    for (int i = 0; i < kMaxSequenceLength; ++i) {
      const int key = readIfThere(0);
      if (!isByte(key)) {
        if (key != ERR) ungetch(key);
        return;
      }
      if (key >= 0x40 && key <= 0x7E) return;  // the final byte
    }
  } else if (next == 'O') {
    const int key = readIfThere(0);
    if (key != ERR && !isByte(key)) ungetch(key);
  } else if (const std::size_t length = utf8SequenceLength(static_cast<unsigned char>(next)); length > 1) {
    for (std::size_t i = 1; i < length; ++i) {
      const int key = readIfThere(0);
      if (key == ERR) return;
      if (key < 0x80 || key > 0xBF) {
        ungetch(key);
        return;
      }
    }
  }
}

// A character whose first byte `lead` was read: the rest of its bytes, which
// the terminal sends together with it.
KeyPress readCharacter(int lead) {
  std::string bytes(1, static_cast<char>(lead));
  const std::size_t length = utf8SequenceLength(static_cast<unsigned char>(lead));
  if (length == 0) return KeyPress{kKeyIgnored, {}};  // a stray byte, not UTF-8
  for (std::size_t i = 1; i < length; ++i) {
    const int key = readIfThere(get_escdelay());
    if (key == ERR) return KeyPress{kKeyIgnored, {}};
    if (key < 0x80 || key > 0xBF) {
      ungetch(key);  // not part of this character: read it next
      return KeyPress{kKeyIgnored, {}};
    }
    bytes.push_back(static_cast<char>(key));
  }
  if (!isValidUtf8(bytes)) return KeyPress{kKeyIgnored, {}};
  return KeyPress{kKeyText, bytes};
}

}  // namespace

static_assert(kInputClosed == ERR, "readKey reports a closed input as curses' ERR");

KeyPress readKeyPress() {
  const int key = blockingRead();
  if (key >= 0x80 && key <= 0xFF) return readCharacter(key);
  if (key != kKeyEscape) return KeyPress{key, {}};

  const int next = readIfThere(0);
  if (next == ERR) return KeyPress{kKeyEscape, {}};
  if (next == kKeyEscape || !isByte(next)) {
    ungetch(next);  // a second Esc, or a key curses decoded: its own key
    return KeyPress{kKeyEscape, {}};
  }
  dropSequenceAfterEscape(next);
  return KeyPress{kKeyIgnored, {}};
}

int readKey() { return readKeyPress().key; }

bool isEnterKey(int key) { return key == '\n' || key == '\r' || key == KEY_ENTER; }

bool isBackspaceKey(int key) { return key == 8 || key == 127 || key == KEY_BACKSPACE; }

bool isPrintableKey(int key) { return key >= 32 && key <= 126; }

}  // namespace zadizi
