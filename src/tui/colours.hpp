#pragma once
// The colour pairs of the toolkit, set up when curses mode starts.

namespace zadizi {

inline constexpr short kPairFrame = 1;    // cyan: a form's border and title
inline constexpr short kPairFocus = 2;    // black on cyan: the focused element
inline constexpr short kPairHint = 3;     // yellow: a form's hint line

// Whether NO_COLOR (any value but empty) asks for no colour: the focused
// element is then shown in reverse video instead.
bool colourRefused();
// Whether the screen shows colour: the terminal has it and it is not refused.
bool coloursOn();

}  // namespace zadizi
