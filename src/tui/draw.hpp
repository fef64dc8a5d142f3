#pragma once
// Drawing on the curses standard screen. Everything drawn here is cut at the
// screen's edges: curses itself would wrap text written past the right edge
// onto the next row.

#include <string_view>

#include "tui/curses_api.hpp"
#include "tui/layout.hpp"

namespace zadizi {

// Draws text from (row, col) to at most the right edge of the screen; a
// glyph that would not fit whole is not drawn, nor anything after it. Bytes
// are converted as toWide does. `pair` is a colour pair (0 = none), used only
// when the terminal has colours; `attrs` are extra attributes such as
// A_REVERSE. Returns the column just after the last glyph drawn.
int drawText(int row, int col, std::wstring_view text, short pair = 0, attr_t attrs = A_NORMAL);
int drawText(int row, int col, std::string_view bytes, short pair = 0, attr_t attrs = A_NORMAL);

// A rectangle of line-drawing characters with its top-left corner at
// (top, left), in colour pair `pair` (0 = no colour). Only the cells on the
// screen are drawn.
void drawBox(int top, int left, int height, int width, short pair);

// Horizontal and vertical runs of one curses character, cut to the screen.
void drawHorizontalLine(int row, int col, chtype ch, int length);
void drawVerticalLine(int row, int col, chtype ch, int length);

// One curses character at (row, col) when that cell is on the screen.
void drawCell(int row, int col, chtype ch);

// The size of the standard screen.
ScreenSize screenSize();

// Clears the screen and shows, centred, the one line that says the terminal
// is smaller than `need`; refreshes.
void drawTooSmall(ScreenSize need);

}  // namespace zadizi
