#pragma once
// The colour pairs of the toolkit, set up when curses mode starts.

namespace zadizi {

inline constexpr short kPairFrame = 1;    // cyan: a form's border and title
inline constexpr short kPairFocus = 2;    // black on cyan: the focused element
inline constexpr short kPairHint = 3;     // yellow: a form's hint line

// Whether the screen shows colour: the terminal has it and NO_COLOR (any
// value but empty) does not ask for none. Without colour the focused
// element is shown in reverse video instead.
bool coloursOn();

}  // namespace zadizi
