/*
 * Drawing on the curses standard screen, clipped to its edges, plus the NO_COLOR check. Each
 * routine tests its row and column against getmaxy and getmaxx before calling curses, so callers
 * may pass boxes that hang off the screen. drawBox wraps its cells in a ColourScope, which turns
 * the pair on through attron and off again when it is destroyed.
 */
#include "tui/draw.hpp"

#include <algorithm>
#include <cstdlib>

#include "tui/colours.hpp"
#include "tui/text.hpp"

namespace zadizi {
namespace {

bool onScreen(int row, int col) {
  return row >= 0 && col >= 0 && row < getmaxy(stdscr) && col < getmaxx(stdscr);
}

// Colour is switched on only where the terminal has it, as attron would.
class ColourScope {
 public:
  // Pair 0, or a screen without colour, leaves on_ false, so the destructor turns off only what
  // was turned on; copying is deleted so attroff cannot run twice for one attron.
  explicit ColourScope(short pair) : on_(pair != 0 && coloursOn()), pair_(pair) {
    if (on_) attron(static_cast<int>(COLOR_PAIR(pair_)));
  }
  ~ColourScope() {
    if (on_) attroff(static_cast<int>(COLOR_PAIR(pair_)));
  }
  ColourScope(const ColourScope&) = delete;
  ColourScope& operator=(const ColourScope&) = delete;

 private:
  bool on_;
  short pair_;
};

}  // namespace

bool colourRefused() {
  const char* none = std::getenv("NO_COLOR");
  return none != nullptr && none[0] != '\0';
}

bool coloursOn() { return has_colors() && !colourRefused(); }

int drawText(int row, int col, std::wstring_view text, short pair, attr_t attrs) {
  const int cols = getmaxx(stdscr);
  // A row off the screen draws nothing and gives back col unchanged.
  if (row < 0 || row >= getmaxy(stdscr)) return col;
  const bool colour = coloursOn();
  const short usedPair = (pair != 0 && colour) ? pair : 0;
  // Asked for no colour, the focus must still show (a terminal that has
  // none draws without attributes, as it always did).
  if (pair == kPairFocus && colourRefused()) attrs |= A_REVERSE;
  int x = col;
  for (const Glyph& glyph : toGlyphs(text)) {
    if (x + glyph.width > cols) break;
    // Glyphs left of column 0 are skipped but still advance x, so text starting at a negative
    // column shows from its first glyph that starts at column 0 or later; a wide glyph straddling
    // column 0 is dropped.
    if (x >= 0) {
      cchar_t cell;
      setcchar(&cell, glyph.chars.c_str(), attrs, usedPair, nullptr);
      mvadd_wch(row, x, &cell);
    }
    x += glyph.width;
  }
  return x;
}

int drawText(int row, int col, std::string_view bytes, short pair, attr_t attrs) {
  return drawText(row, col, std::wstring_view(toWide(bytes)), pair, attrs);
}

void drawCell(int row, int col, chtype ch) {
  if (onScreen(row, col)) mvaddch(row, col, ch);
}

void drawHorizontalLine(int row, int col, chtype ch, int length) {
  if (row < 0 || row >= getmaxy(stdscr)) return;
  const int first = std::max(col, 0);
  // Example: col -3 and length 10 on a 5-column screen give first 0 and end 5, five cells; a
  // negative length draws nothing.
  const int end = std::min(col + std::max(length, 0), getmaxx(stdscr));
  if (end > first) mvhline(row, first, ch, end - first);
}

void drawVerticalLine(int row, int col, chtype ch, int length) {
  if (col < 0 || col >= getmaxx(stdscr)) return;
  const int first = std::max(row, 0);
  const int end = std::min(row + std::max(length, 0), getmaxy(stdscr));
  if (end > first) mvvline(first, col, ch, end - first);
}

void drawBox(int top, int left, int height, int width, short pair) {
  ColourScope colour(pair);
  // The lines run width-2 and height-2 cells between the corners, so a box 1 or 2 wide gets
  // corners only.
  const int bottom = top + height - 1;
  const int right = left + width - 1;
  drawCell(top, left, ACS_ULCORNER);
  drawHorizontalLine(top, left + 1, ACS_HLINE, width - 2);
  drawCell(top, right, ACS_URCORNER);
  drawVerticalLine(top + 1, left, ACS_VLINE, height - 2);
  drawVerticalLine(top + 1, right, ACS_VLINE, height - 2);
  drawCell(bottom, left, ACS_LLCORNER);
  drawHorizontalLine(bottom, left + 1, ACS_HLINE, width - 2);
  drawCell(bottom, right, ACS_LRCORNER);
}

ScreenSize screenSize() { return ScreenSize{getmaxy(stdscr), getmaxx(stdscr)}; }

void drawTooSmall(ScreenSize need) {
  const ScreenSize have = screenSize();
  const std::wstring text = tooSmallText(have, need);
  clear();
  // max(0, ...) starts a line wider than the screen at column 0, and drawText then cuts it at the
  // right edge.
  drawText(have.rows / 2, std::max(0, (have.cols - displayWidth(text)) / 2), text);
  refresh();
}

}  // namespace zadizi
