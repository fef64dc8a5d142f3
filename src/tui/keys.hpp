#pragma once
// Reading keys from the standard screen, and the key codes the toolkit and
// the wizard's screens act on.

#include <string>

namespace zadizi {

inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyTab = 9;

// What readKey returns when no key can ever come: the input is closed or
// broken. Screens treat it like Esc, so a wizard without a keyboard ends
// instead of spinning.
inline constexpr int kInputClosed = -1;

// A key sequence no screen acts on: Alt with a key (Esc followed at once by
// it), a function key the terminal type does not name, a broken character.
inline constexpr int kKeyIgnored = -2;

// A typed character outside ASCII; readKeyPress gives its bytes.
inline constexpr int kKeyText = -3;

struct KeyPress {
  int key = kKeyIgnored;
  std::string text;  // the UTF-8 bytes of a kKeyText, exactly as typed
};

// Blocks for the next key on the standard screen (function keys decoded).
// A read cut short by a signal is retried; a resize comes back as
// KEY_RESIZE. An Esc is only kKeyEscape when nothing but another Esc or a
// function key follows it at once (curses waits its escape delay for that).
KeyPress readKeyPress();

// readKeyPress's key alone.
int readKey();

// Line feed, carriage return or the keypad's Enter.
bool isEnterKey(int key);

// Backspace (8), Delete (127) or the keypad's Backspace.
bool isBackspaceKey(int key);

// A character a field accepts from one byte: 32..126.
bool isPrintableKey(int key);

}  // namespace zadizi
