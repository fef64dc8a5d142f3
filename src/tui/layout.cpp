/*
 * Pure geometry for forms and message boxes: rows, columns and sizes worked out from the screen
 * size, with no drawing. A box is centred with at most the screen less four cells each way.
 * planForm combines formBox, fitButtonRows and arrangeForm into a FormPlan that places every
 * button and hint line, says whether the form fits, and says what screen size it would need. The
 * message-box functions split, window and scroll lines for the dialog loop, and the field helpers
 * turn a value into its bracketed value box and cursor position.
 */
#include "tui/layout.hpp"

#include <algorithm>

#include "tui/text.hpp"

namespace zadizi {
namespace {

constexpr int kFormMaxWidth = 80;
constexpr int kFormMaxHeight = 22;
constexpr int kMessageMaxWidth = 90;
constexpr int kMessageMaxHeight = 20;
// A form always keeps room for a short title and hint beside its buttons.
constexpr int kFormLeastWidth = 20;
// A form with fields needs its value boxes inside the frame: the box ends
// at column 21 + 42 of the box, and the border comes after it.
constexpr int kFieldFormLeastWidth = 21 + kValueBoxInnerWidth + 2 + 1;
// The message box's footer, "ENTER/ESC to close", two columns in from each side.
constexpr int kMessageLeastWidth = 18 + 4;
// A box is two cells in from every edge of the screen.
constexpr int kScreenMargin = 4;

BoxGeometry centredBox(int rows, int cols, int maxHeight, int maxWidth) {
  BoxGeometry box;
  // Example: 100 columns give a form 80 wide at left 10; 50 columns give one 46 wide at left 2.
  box.width = std::min(cols - 4, maxWidth);
  box.height = std::min(rows - 4, maxHeight);
  box.left = (cols - box.width) / 2;
  box.top = (rows - box.height) / 2;
  return box;
}

}  // namespace

BoxGeometry formBox(int rows, int cols) { return centredBox(rows, cols, kFormMaxHeight, kFormMaxWidth); }

BoxGeometry messageBox(int rows, int cols) { return centredBox(rows, cols, kMessageMaxHeight, kMessageMaxWidth); }

int titleColumn(const BoxGeometry& box, int titleWidth) {
  return box.left + std::max(2, (box.width - titleWidth) / 2);
}

int fieldRow(const BoxGeometry& box, int fieldIndex) { return box.top + 2 + 2 * fieldIndex; }
int labelColumn(const BoxGeometry& box) { return box.left + 3; }
int valueBoxColumn(const BoxGeometry& box) { return box.left + 21; }
int buttonRow(const BoxGeometry& box) { return box.top + box.height - 4; }
int firstButtonColumn(const BoxGeometry& box) { return box.left + 3; }
int hintRow(const BoxGeometry& box) { return box.top + box.height - 2; }
int hintColumn(const BoxGeometry& box) { return box.left + 2; }

// lastColumns keeps the end of the text, so an unfocused long value shows its tail; the padding
// keeps the closing bracket at a fixed column.
std::wstring valueBoxText(std::wstring_view shown) {
  std::wstring inner = lastColumns(shown, kValueBoxInnerWidth);
  inner.append(static_cast<std::size_t>(kValueBoxInnerWidth - displayWidth(inner)), L' ');
  return L"[" + inner + L"]";
}

int scrollFieldView(std::wstring_view shown, int cursor, int scroll) {
  const std::vector<Glyph> glyphs = toGlyphs(shown);
  const int count = static_cast<int>(glyphs.size());
  cursor = std::clamp(cursor, 0, count);
  const auto width = [&glyphs](int i) { return glyphs[static_cast<std::size_t>(i)].width; };
  // Past the end, the cursor still takes one cell, where the next character would go.
  const int cursorCell = cursor < count ? width(cursor) : 1;
  // Columns from glyph `from` to the cursor cell, and to the end of the text.
  const auto toCursor = [&](int from) {
    int columns = cursorCell;
    for (int i = from; i < cursor; ++i) columns += width(i);
    return columns;
  };
  // The cell after the text counts wherever the cursor is, so leaving the
  // end does not shift the text by one.
  const auto toEnd = [&](int from) {
    int columns = 1;
    for (int i = from; i < count; ++i) columns += width(i);
    return columns;
  };
  // Clamping to the cursor keeps the cursor from ever lying left of the view. The first loop
  // scrolls right until the glyphs up to the cursor and its cell fit. The second scrolls back left
  // while the text from one glyph earlier to the end still fits, as after deleting at the end.
  // Example: with 50 one-column glyphs, the cursor at the end and a box W columns wide, scroll
  // becomes 51 - W.
  scroll = std::clamp(scroll, 0, cursor);
  while (scroll < cursor && toCursor(scroll) > kValueBoxInnerWidth) ++scroll;
  while (scroll > 0 && toEnd(scroll - 1) <= kValueBoxInnerWidth) --scroll;
  return scroll;
}

FieldView focusedValueBox(std::wstring_view shown, int cursor, int scroll) {
  const std::vector<Glyph> glyphs = toGlyphs(shown);
  FieldView view;
  std::wstring inner;
  int used = 0;
  for (int i = std::max(scroll, 0); i < static_cast<int>(glyphs.size()); ++i) {
    const Glyph& glyph = glyphs[static_cast<std::size_t>(i)];
    if (used + glyph.width > kValueBoxInnerWidth) break;
    if (i == cursor) {
      view.cursorColumn = 1 + used;
      view.cursorText = glyph.chars;
    }
    inner += glyph.chars;
    used += glyph.width;
  }
  // A cursor past the end goes after the last glyph shown; the 1 skips the opening bracket.
  if (cursor >= static_cast<int>(glyphs.size())) view.cursorColumn = 1 + used;
  inner.append(static_cast<std::size_t>(kValueBoxInnerWidth - used), L' ');
  view.text = L"[" + inner + L"]";
  return view;
}

std::vector<ButtonSpot> fitButtonRows(const std::vector<int>& widths, int available) {
  std::vector<ButtonSpot> spots;
  if (widths.empty()) return spots;
  int total = 0;
  for (int width : widths) total += width;
  const int gaps = static_cast<int>(widths.size()) - 1;
  // One line with two columns between buttons is tried first, then one column. Example: widths 10,
  // 10, 10 in 33 columns need 34 with gaps of two, so gaps of one give offsets 0, 11 and 22.
  for (int spacing : {2, 1}) {
    if (total + spacing * gaps <= available) {
      int offset = 0;
      for (int width : widths) {
        spots.push_back(ButtonSpot{0, offset});
        offset += width + spacing;
      }
      return spots;
    }
  }
  int line = 0;
  int end = 0;  // columns used on the current line
  for (int width : widths) {
    if (end > 0 && end + 2 + width > available) {
      ++line;
      end = 0;
    }
    const int offset = end > 0 ? end + 2 : 0;
    spots.push_back(ButtonSpot{line, offset});
    end = offset + width;
  }
  return spots;
}

namespace {

// How a form's buttons and hint sit in a box of one width, and the least
// box height that keeps them clear of the fields.
struct FormArrangement {
  std::vector<ButtonSpot> spots;
  int buttonLines = 0;
  std::vector<std::wstring> hintLines;
  int hintRows = 1;  // an empty hint keeps its row, so the buttons stay put
  int height = 0;
};

FormArrangement arrangeForm(int boxWidth, int fieldCount, const std::vector<int>& buttonWidths,
                            std::wstring_view hint) {
  FormArrangement arrangement;
  arrangement.spots = fitButtonRows(buttonWidths, boxWidth - 4);
  arrangement.buttonLines = arrangement.spots.empty() ? 0 : arrangement.spots.back().line + 1;
  arrangement.hintLines = wrapWords(hint, boxWidth - 4);
  arrangement.hintRows = std::max(1, static_cast<int>(arrangement.hintLines.size()));
  // Border, button lines one blank apart, a blank, the hint, border; with
  // fields, their rows from the box's third row and a blank before the buttons.
  const int below = 2 * arrangement.buttonLines + arrangement.hintRows;
  // Example: two fields, one button line and one hint row give 10 rows: border, blank, field,
  // blank, field, blank, buttons, blank, hint, border.
  arrangement.height = fieldCount > 0 ? 2 * fieldCount + below + 3 : below + 2;
  return arrangement;
}

}  // namespace

FormPlan planForm(int rows, int cols, std::wstring_view title, int fieldCount, const std::vector<int>& buttonWidths,
                  std::wstring_view hint) {
  FormPlan plan;
  plan.box = formBox(rows, cols);
  const BoxGeometry& box = plan.box;
  plan.title = fitTitle(title, box.width - 4);
  plan.titleColumn = titleColumn(box, displayWidth(plan.title));

  int leastWidth = std::max(kFormLeastWidth, fieldCount > 0 ? kFieldFormLeastWidth : 0);
  // A button must fit within the box width less 4, the room fitButtonRows is given.
  for (int width : buttonWidths) leastWidth = std::max(leastWidth, width + 4);
  const FormArrangement here = arrangeForm(box.width, fieldCount, buttonWidths, hint);
  plan.fits = box.width >= leastWidth && box.height >= here.height;

  const int neededCols = leastWidth + kScreenMargin;
  // The needed height is arranged again at the width the box would have on a terminal that wide,
  // since the hint wraps and the buttons break by width. A wider terminal keeps its own width,
  // capped at the form's maximum.
  const int widthThere = std::min(std::max(cols, neededCols) - kScreenMargin, kFormMaxWidth);
  plan.needed = ScreenSize{arrangeForm(widthThere, fieldCount, buttonWidths, hint).height + kScreenMargin, neededCols};

  const int bottom = box.top + box.height - 1;  // the lower border
  // Rows are laid from the bottom border up: the hint ends just above it, the last button line
  // sits two rows above the hint, and earlier button lines are two rows apart above that.
  plan.firstHintRow = bottom - here.hintRows;
  plan.hintLines = here.hintLines;
  const int lastButtonRow = plan.firstHintRow - 2;
  for (const ButtonSpot& spot : here.spots) {
    plan.buttonRows.push_back(lastButtonRow - 2 * (here.buttonLines - 1 - spot.line));
    plan.buttonColumns.push_back(firstButtonColumn(box) + spot.offset);
  }
  return plan;
}

std::wstring fitTitle(std::wstring_view text, int columns) {
  // Under three columns there is no room for a space on each side and one glyph.
  if (columns < 3) return L"";
  return L" " + cutWithEllipsis(text, columns - 2) + L" ";
}

ScreenSize messageBoxNeeds(int lineCount) {
  // Longer text scrolls. Example: 30 lines need 15 + 5 + 4 = 24 rows and 22 + 4 = 26 columns.
  const int shownLines = std::clamp(lineCount, 0, kMessageMaxHeight - 5);
  return ScreenSize{shownLines + 5 + kScreenMargin, kMessageLeastWidth + kScreenMargin};
}

bool holds(ScreenSize have, ScreenSize need) { return have.rows >= need.rows && have.cols >= need.cols; }

std::wstring tooSmallText(ScreenSize have, ScreenSize need) {
  const auto size = [](int cols, int rows) { return std::to_wstring(cols) + L"x" + std::to_wstring(rows); };
  std::wstring lacking;
  // Only the dimension that falls short is named. Example: a 30x10 terminal needing 24 rows and 26
  // columns is too narrow for the first wording and gets "Too small: needs 24 rows".
  if (have.cols >= need.cols) {
    lacking = std::to_wstring(need.rows) + L" rows";
  } else if (have.rows >= need.rows) {
    lacking = std::to_wstring(need.cols) + L" columns";
  } else {
    lacking = size(need.cols, need.rows);
  }
  // The longest wording that fits the line.
  for (const std::wstring& text :
       {L"Terminal too small (" + size(have.cols, have.rows) + L"): needs at least " + lacking,
        L"Too small: needs " + lacking, L"Too small: " + lacking}) {
    if (displayWidth(text) <= have.cols) return text;
  }
  return cutWithEllipsis(lacking, have.cols);
}

std::wstring shownFieldText(std::string_view value, bool masked) {
  // One asterisk per unit between character boundaries, the units a masked field edits, so cursor
  // indexes match what is shown.
  if (masked) return std::wstring(characterBoundaries(value).size() - 1, L'*');
  return toWide(value);
}

std::wstring buttonText(std::string_view label) { return L"[ " + toWide(label) + L" ]"; }

int messageLineRow(const BoxGeometry& box, int lineIndex) { return box.top + 2 + lineIndex; }
int messageLineColumn(const BoxGeometry& box) { return box.left + 2; }
// Five rows go to the two borders, the blank below the top border, the blank above the footer and
// the footer.
int messageLineLimit(const BoxGeometry& box) { return std::max(0, box.height - 5); }
int footerRow(const BoxGeometry& box) { return box.top + box.height - 2; }

MessageWindow messageWindow(int lineCount, int visible, int first) {
  MessageWindow window;
  lineCount = std::max(lineCount, 0);
  visible = std::max(visible, 0);
  // The clamp keeps the window full whenever there are enough lines: 30 lines, 15 visible and
  // first 20 give first 15, count 15, moreAbove true and moreBelow false.
  window.first = std::clamp(first, 0, std::max(lineCount - visible, 0));
  window.count = std::min(visible, lineCount - window.first);
  window.moreAbove = window.first > 0;
  window.moreBelow = window.first + window.count < lineCount;
  return window;
}

int scrollMessage(int first, MessageScroll move, int lineCount, int visible) {
  const int page = std::max(visible, 1);
  // first is normalised before moving, so a value left too high by a resize moves from the line
  // actually shown. Bottom sets lineCount and relies on the final clamp to land on the last full
  // window.
  first = messageWindow(lineCount, visible, first).first;
  switch (move) {
    case MessageScroll::LineUp: first -= 1; break;
    case MessageScroll::LineDown: first += 1; break;
    case MessageScroll::PageUp: first -= page; break;
    case MessageScroll::PageDown: first += page; break;
    case MessageScroll::Top: first = 0; break;
    case MessageScroll::Bottom: first = lineCount; break;
  }
  return messageWindow(lineCount, visible, first).first;
}

// The last column inside the right border, just after the boxWidth - 4 columns of text that start
// at left + 2.
int messageMarkColumn(const BoxGeometry& box) { return box.left + box.width - 2; }

std::wstring fitMessageLine(std::wstring_view line, int boxWidth) {
  if (displayWidth(line) <= boxWidth - 4) return std::wstring(line);
  // Cutting to boxWidth - 7 lets the three dots bring the line to the same boxWidth - 4 columns.
  return firstColumns(line, std::max(0, boxWidth - 7)) + L"...";
}

std::vector<std::string> splitMessageLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  // "a\nb\n" gives "a" and "b", with no empty last line; "a\n\nb" keeps its empty middle line.
  // Empty text still gives one empty line, so the box has a row to show.
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace zadizi
