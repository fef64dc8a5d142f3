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

// What a field shows: its value, or one asterisk per character when masked.
std::wstring shownFieldText(std::string_view value, bool masked);

// A button as drawn: "[ " + label + " ]".
std::wstring buttonText(std::string_view label);

// Message box: rows and columns of text lines and footer.
int messageLineRow(const BoxGeometry& box, int lineIndex);
int messageLineColumn(const BoxGeometry& box);
// How many text lines fit (never negative).
int messageLineLimit(const BoxGeometry& box);
int footerRow(const BoxGeometry& box);

// A message line as drawn in a box of `boxWidth` columns: lines wider than
// boxWidth - 4 are cut to their first boxWidth - 7 columns plus "...".
std::wstring fitMessageLine(std::wstring_view line, int boxWidth);

// The lines of a message, split at line feeds the way a line-by-line read
// does: a final line feed adds no line; an empty text gives one empty line.
std::vector<std::string> splitMessageLines(std::string_view text);

}  // namespace zadizi
