#pragma once
// Where the form and the message box put things, from the screen size alone.
// Divisions truncate toward zero; a tiny screen gives a box of zero or
// negative size, which drawing then cuts to the screen.

#include <string>
#include <string_view>
#include <vector>

namespace zadizi {

struct BoxGeometry {
  int top = 0;
  int left = 0;
  int height = 0;
  int width = 0;
};

// A form's box: at most 80 x 22, two cells in from every edge, centred.
BoxGeometry formBox(int rows, int cols);

// A message box: at most 90 x 20, two cells in from every edge, centred.
BoxGeometry messageBox(int rows, int cols);

// Column of a title drawn over a box's top border; `titleWidth` counts the
// blanks around the title. Never nearer than 2 to the box's left edge.
int titleColumn(const BoxGeometry& box, int titleWidth);

// Form rows and columns.
int fieldRow(const BoxGeometry& box, int fieldIndex);
int labelColumn(const BoxGeometry& box);
int valueBoxColumn(const BoxGeometry& box);
int buttonRow(const BoxGeometry& box);
int firstButtonColumn(const BoxGeometry& box);
int hintRow(const BoxGeometry& box);
int hintColumn(const BoxGeometry& box);

// Columns between the brackets of a field's value box.
inline constexpr int kValueBoxInnerWidth = 40;

// The value box of a field: "[" + the last 40 columns of `shown` padded with
// blanks to 40 columns + "]".
std::wstring valueBoxText(std::wstring_view shown);

// The first glyph a focused field shows, so that its cursor (glyph index
// 0..n, n being the end) stays inside the value box: moved as little as
// possible from `scroll`, and no further right than the text and the cell
// after it need. At the end of a long text the cursor takes the last column.
int scrollFieldView(std::wstring_view shown, int cursor, int scroll);

// A focused field's value box from glyph `scroll` on, like valueBoxText,
// and its cursor cell: the box column (1 is the first inside the bracket)
// and what it holds (a blank at the end of the text).
struct FieldView {
  std::wstring text;
  int cursorColumn = 1;
  std::wstring cursorText = L" ";
};
FieldView focusedValueBox(std::wstring_view shown, int cursor, int scroll);

// A terminal size in rows and columns.
struct ScreenSize {
  int rows = 0;
  int cols = 0;
};

// Where one button of a row of buttons goes: its line (0 = the first) and
// its offset in columns from the start of that line.
struct ButtonSpot {
  int line = 0;
  int offset = 0;
};

// Lays out buttons of the given widths, in order, in `available` columns:
// one line two columns apart when it fits, else one column apart, else as
// many lines as needed, each filled in order two columns apart. A button
// wider than `available` takes a line of its own.
std::vector<ButtonSpot> fitButtonRows(const std::vector<int>& widths, int available);

// Everything a form draws besides its fields, placed for one screen size.
struct FormPlan {
  BoxGeometry box;
  std::wstring title;  // with its blanks, cut to the frame when too long
  int titleColumn = 0;
  std::vector<int> buttonRows, buttonColumns;  // one of each per button
  std::vector<std::wstring> hintLines;
  int firstHintRow = 0;
  // Whether all of it fits inside the frame, buttons whole and fields clear
  // of the buttons; if not, the smallest terminal that holds it at the
  // current width (or at the least width it needs, when that is more).
  bool fits = true;
  ScreenSize needed;
};

// The plan of a form with `fieldCount` fields and buttons of the given
// widths. Where everything fits on the row the toolkit gives it (one row of
// buttons two apart, a one-line hint), that is where it goes; otherwise the
// buttons take more lines and the hint wraps, and both move up together.
FormPlan planForm(int rows, int cols, std::wstring_view title, int fieldCount, const std::vector<int>& buttonWidths,
                  std::wstring_view hint);

// A title as drawn over a top border with `columns` columns for it: the text
// between two blanks, cut with an ellipsis when it is too long.
std::wstring fitTitle(std::wstring_view text, int columns);

// The smallest terminal on which a message box of `lineCount` lines shows
// its footer and as many of its lines as the box ever shows.
ScreenSize messageBoxNeeds(int lineCount);

// True when `have` is at least `need` both ways.
bool holds(ScreenSize have, ScreenSize need);

// The one line shown instead of a screen that does not fit: the size the
// terminal has and what it lacks, shortened to fit `have.cols`.
std::wstring tooSmallText(ScreenSize have, ScreenSize need);

// What a field shows: its value, or when masked one asterisk per character
// (characterBoundaries) and nothing decoded from the value.
std::wstring shownFieldText(std::string_view value, bool masked);

// A button as drawn: "[ " + label + " ]".
std::wstring buttonText(std::string_view label);

// Message box: rows and columns of text lines and footer.
int messageLineRow(const BoxGeometry& box, int lineIndex);
int messageLineColumn(const BoxGeometry& box);
// How many text lines fit (never negative).
int messageLineLimit(const BoxGeometry& box);
int footerRow(const BoxGeometry& box);

// The part of a message that a box showing `visible` lines holds when it
// starts at line `first`: `first` brought back so that the window stays
// inside the text and as full as it can be, how many lines it shows, and
// whether lines are hidden above or below it.
struct MessageWindow {
  int first = 0;
  int count = 0;
  bool moreAbove = false;
  bool moreBelow = false;
};
MessageWindow messageWindow(int lineCount, int visible, int first);

// What a scrolling key asks of a message box.
enum class MessageScroll { LineUp, LineDown, PageUp, PageDown, Top, Bottom };

// The first line shown after `move`, a page being `visible` lines; kept
// inside the text as messageWindow keeps it.
int scrollMessage(int first, MessageScroll move, int lineCount, int visible);

// The marks that say lines are hidden above or below ("^" beside the first
// line shown, "v" beside the last), in the column just inside the right
// border, which a line never reaches.
inline constexpr wchar_t kMoreAboveMark = L'^';
inline constexpr wchar_t kMoreBelowMark = L'v';
int messageMarkColumn(const BoxGeometry& box);

// A message line as drawn in a box of `boxWidth` columns: lines wider than
// boxWidth - 4 are cut to their first boxWidth - 7 columns plus "...".
std::wstring fitMessageLine(std::wstring_view line, int boxWidth);

// The lines of a message, split at line feeds the way a line-by-line read
// does: a final line feed adds no line; an empty text gives one empty line.
std::vector<std::string> splitMessageLines(std::string_view text);

}  // namespace zadizi
