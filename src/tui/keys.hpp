#pragma once
// Reading keys from the standard screen, and the key codes the toolkit and
// the wizard's screens act on.

namespace zadizi {

inline constexpr int kKeyEscape = 27;
inline constexpr int kKeyTab = 9;

// What readKey returns when no key can ever come: the input is closed or
// broken. Screens treat it like Esc, so a wizard without a keyboard ends
// instead of spinning.
inline constexpr int kInputClosed = -1;

// Blocks for the next key on the standard screen (function keys decoded).
// A read cut short by a signal is retried; a resize comes back as
// KEY_RESIZE.
int readKey();

// Line feed, carriage return or the keypad's Enter.
bool isEnterKey(int key);

// Backspace (8), Delete (127) or the keypad's Backspace.
bool isBackspaceKey(int key);

// A character a field accepts: 32..126.
bool isPrintableKey(int key);

}  // namespace zadizi
