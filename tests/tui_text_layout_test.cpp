/*
 * Unit tests for the toolkit's text and layout functions, run under the UTF-8 character locale
 * that Utf8LocaleTest switches to, so that column widths match what curses would compute. Byte
 * strings are read as UTF-8 when the whole string is valid and as Windows-1252 otherwise; the
 * result is then measured, cut, wrapped and split by display columns and by glyphs, where a glyph
 * is a character together with its combining marks. The layout tests derive box geometry from the
 * terminal size, scroll the 40-column value box around a cursor, word the too-small message for
 * the room there is, and move a window over a message's lines. Most tests are tables of cases,
 * with each case's name streamed into its failed expectations.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "utf8_locale.hpp"

namespace {

using namespace zadizi;

// Both fixture names share one class, so every test here runs with LC_CTYPE set to C.UTF-8 and
// gets its earlier locale back in TearDown.
class TuiText : public Utf8LocaleTest {};
using TuiLayout = TuiText;

// One decoding case: the raw bytes, whether isValidUtf8 must accept them, and the wide string
// toWide must return. The name labels failures.
struct DecodeCase {
  std::string name;
  std::string bytes;
  bool validUtf8;
  std::wstring expected;
};

// A single bad sequence sends the whole string down the Windows-1252 path, byte by byte. For
// example, "above U+10FFFF" is four bytes that look like one UTF-8 character but yield four
// characters, with the undefined byte turned into U+FFFD. An overlong form likewise becomes two
// Latin letters instead of one character.
TEST_F(TuiText, ReadsValidUtf8AsUtf8AndAnythingElseAsWindows1252) {
  const std::vector<DecodeCase> cases = {
      {"ascii", "restore", true, L"restore"},
      {"catalogue Spanish", "Espa\xF1ol", false, L"Espa\u00F1ol"},
      {"catalogue Portuguese", "N\xE3o", false, L"N\u00E3o"},
      {"utf-8 file name", "caf\xC3\xA9", true, L"caf\u00E9"},
      {"utf-8 four bytes", "\xF0\x9F\x94\x91", true, L"\U0001F511"},
      {"windows-1252 high range", "\x80\x85\x99\x9F", false, L"\u20AC\u2026\u2122\u0178"},
      {"undefined windows-1252 byte", "a\x81" "b", false, L"a\uFFFD" L"b"},
      {"overlong form", "\xC0\xAF", false, L"\u00C0\u00AF"},
      {"utf-16 surrogate", "\xED\xA0\x80", false, L"\u00ED\u00A0\u20AC"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", false, L"\u00F4\uFFFD\u20AC\u20AC"},
      {"truncated sequence", "caf\xC3", false, L"caf\u00C3"},
      {"lone continuation", "\xA9", false, L"\u00A9"},
  };
  for (const DecodeCase& c : cases) {
    EXPECT_EQ(isValidUtf8(c.bytes), c.validUtf8) << c.name;
    EXPECT_EQ(toWide(c.bytes), c.expected) << c.name;
  }
}

// Width is counted in columns, not bytes. The Windows-1252 and UTF-8 spellings of "Portugues" with
// an accent are 9 and 10 bytes, yet both measure 9. Two CJK characters measure 4. An e with a
// combining acute measures 1. Tab and ESC take one column each as "?", so "a\tb\x1B[2J" is a ? b ?
// [ 2 J, which is 7. glyphCount gives a, e plus its mark, and the wide character, which is 3.
TEST_F(TuiText, MeasuresColumnsNotBytes) {
  EXPECT_EQ(displayWidth(std::string_view("Portugu\xEAs")), 9);
  EXPECT_EQ(displayWidth(std::string_view("Portugu\xC3\xAAs")), 9);
  EXPECT_EQ(displayWidth(std::wstring_view(L"\u65E5\u672C")), 4);       // wide characters
  EXPECT_EQ(displayWidth(std::wstring_view(L"e\u0301")), 1);            // combining accent
  EXPECT_EQ(displayWidth(std::string_view("a\tb\x1B[2J")), 7);          // controls show as "?"
  EXPECT_EQ(glyphCount(L"ae\u0301\u65E5"), 3);
}

// ESC, newline and DEL each become one "?" glyph. The printable bytes after ESC stay as ordinary
// text.
TEST_F(TuiText, ShowsControlCharactersAsQuestionMarks) {
  std::wstring shown;
  for (const Glyph& glyph : toGlyphs(toWide("a\x1B[31m\nb\x7F"))) shown += glyph.chars;
  EXPECT_EQ(shown, L"a?[31m?b?");
}

// Both functions return at most the given number of columns and never split a glyph. With 3
// columns, the second wide character would reach column 4, so only the first is kept. The
// combining mark stays with its e. A negative count gives an empty string, and a count wider than
// the text gives all of it.
TEST_F(TuiText, CutsAtWholeGlyphs) {
  EXPECT_EQ(firstColumns(L"abc", 2), L"ab");
  EXPECT_EQ(firstColumns(L"\u65E5\u672C", 3), L"\u65E5");
  EXPECT_EQ(firstColumns(L"e\u0301x", 1), L"e\u0301");
  EXPECT_EQ(firstColumns(L"abc", -3), L"");
  EXPECT_EQ(lastColumns(L"a\u65E5\u672C", 3), L"\u672C");
  EXPECT_EQ(lastColumns(L"abcdef", 4), L"cdef");
  EXPECT_EQ(lastColumns(L"abc", 10), L"abc");
}

// The result is the byte length left once the last character is dropped. UTF-8 "café" goes from 5
// to 3 and the four-byte character goes from 4 to 0. In a string that is not valid UTF-8, the last
// byte alone counts as one character.
TEST_F(TuiText, BackspaceRemovesAWholeUtf8Character) {
  EXPECT_EQ(withoutLastCharacter(""), 0u);
  EXPECT_EQ(withoutLastCharacter("abc"), 2u);
  EXPECT_EQ(withoutLastCharacter("caf\xC3\xA9"), 3u);
  EXPECT_EQ(withoutLastCharacter("\xF0\x9F\x94\x91"), 0u);
  EXPECT_EQ(withoutLastCharacter("caf\xE9"), 3u);  // Windows-1252: one byte
}

// Cursor positions are glyph starts; a field's bytes are cut only there.
TEST_F(TuiText, GlyphBoundariesFollowTheGlyphsOnScreen) {
  using Offsets = std::vector<std::size_t>;
  // Offsets are the byte starts of each glyph plus the end, so n glyphs give n+1 offsets and the
  // empty string gives {0}. A combining mark belongs to the character before it. A leading mark,
  // having none before it, is joined with the "a" after it, giving one 3-byte glyph.
  EXPECT_EQ(glyphBoundaries(""), Offsets{0});
  EXPECT_EQ(glyphBoundaries("ab"), (Offsets{0, 1, 2}));
  EXPECT_EQ(glyphBoundaries("\xC3\xA7\xC3\xA3o"), (Offsets{0, 2, 4, 5}));          // "ção"
  EXPECT_EQ(glyphBoundaries("e\xCC\x81x"), (Offsets{0, 3, 4}));                    // e + combining acute
  EXPECT_EQ(glyphBoundaries("\xCC\x81" "a"), (Offsets{0, 3}));                      // a leading mark
  EXPECT_EQ(glyphBoundaries("\xF0\x9F\x94\x91\xE6\x97\xA5"), (Offsets{0, 4, 7}));  // four bytes, wide
  EXPECT_EQ(glyphBoundaries("a\tb"), (Offsets{0, 1, 2, 3}));                       // a control is a "?"
  EXPECT_EQ(glyphBoundaries("caf\xE9"), (Offsets{0, 1, 2, 3, 4}));                 // Windows-1252
  // The boundary count must always exceed the decoded glyph count by one, so cursor stops agree
  // with the glyphs drawn, including the leading-mark and Windows-1252 strings.
  for (const char* value : {"", "ab", "e\xCC\x81x", "\xCC\x81" "a", "caf\xE9"}) {
    EXPECT_EQ(glyphBoundaries(value).size(), static_cast<std::size_t>(glyphCount(toWide(value))) + 1) << value;
  }
}

// A masked field's units: every character, marks included, one asterisk each.
TEST_F(TuiText, CharacterBoundariesCountEveryCharacter) {
  using Offsets = std::vector<std::size_t>;
  // Unlike glyphBoundaries, every code point is its own unit. The e and its acute split at offsets
  // 1 and 3, and a leading mark stands alone as bytes 0 to 2.
  EXPECT_EQ(characterBoundaries(""), Offsets{0});
  EXPECT_EQ(characterBoundaries("e\xCC\x81x"), (Offsets{0, 1, 3, 4}));
  EXPECT_EQ(characterBoundaries("\xCC\x81" "a"), (Offsets{0, 2, 3}));
  EXPECT_EQ(characterBoundaries("\xF0\x9F\x94\x91\xE6\x97\xA5"), (Offsets{0, 4, 7}));
  EXPECT_EQ(characterBoundaries("a\tb"), (Offsets{0, 1, 2, 3}));
  EXPECT_EQ(characterBoundaries("caf\xE9"), (Offsets{0, 1, 2, 3, 4}));  // Windows-1252
  // A masked field shows one asterisk per character rather than per glyph or column: e, the
  // combining acute and a wide character give three.
  EXPECT_EQ(shownFieldText("e\xCC\x81\xE6\x97\xA5", true), L"***");
}

// Text that fits is returned unchanged. Otherwise the text is cut to width−1 columns and followed
// by the one-column ellipsis, so width 5 gives "abcd…". At width 4, three columns remain for three
// wide characters; a second one would need 4, so the result is one wide character plus the
// ellipsis. Width 0 gives nothing.
TEST_F(TuiText, CutsWithAnEllipsisAndWrapsAtBlanks) {
  EXPECT_EQ(cutWithEllipsis(L"abcdef", 6), L"abcdef");
  EXPECT_EQ(cutWithEllipsis(L"abcdef", 5), L"abcd\u2026");
  EXPECT_EQ(cutWithEllipsis(L"\u65E5\u672C\u8A9E", 4), L"\u65E5\u2026");  // never half a wide glyph
  EXPECT_EQ(cutWithEllipsis(L"abc", 0), L"");

  using Lines = std::vector<std::wstring>;
  // Lines hold at most the width in columns and break at blanks. Empty text or a zero width gives
  // no lines. "one two three" is 13 columns, so width 12 breaks it. At width 11, the first line
  // keeps one of the two blanks. A word wider than the line is cut into width-sized pieces, and
  // its remainder "ij" shares a line with "k".
  EXPECT_EQ(wrapWords(L"", 10), Lines{});
  EXPECT_EQ(wrapWords(L"one two three", 13), Lines{L"one two three"});
  EXPECT_EQ(wrapWords(L"one two three", 12), (Lines{L"one two", L"three"}));
  EXPECT_EQ(wrapWords(L"Tab: next  Enter: go", 11), (Lines{L"Tab: next ", L"Enter: go"}));
  EXPECT_EQ(wrapWords(L"ab abcdefghij k", 4), (Lines{L"ab", L"abcd", L"efgh", L"ij k"}));
  EXPECT_EQ(wrapWords(L"\u65E5\u672C\u8A9E", 3), (Lines{L"\u65E5", L"\u672C", L"\u8A9E"}));
  EXPECT_EQ(wrapWords(L"abc", 0), Lines{});
}

// A terminal size and the box expected for it, as {top, left, height, width}.
struct BoxCase {
  int rows, cols;
  BoxGeometry expected;
};

// The cases fit height = min(22, rows−4) and width = min(80, cols−4), centred by halving the room
// left over. For 60x200 that gives (60−22)/2 = 19 and (200−80)/2 = 60. Nothing is clamped at zero,
// so a 1x2 terminal yields a −3 by −2 box at 2,2.
TEST_F(TuiLayout, FormBoxIsCentredAndAtMost80By22) {
  const std::vector<BoxCase> cases = {
      {25, 80, {2, 2, 21, 76}},
      {60, 200, {19, 60, 22, 80}},
      {24, 84, {2, 2, 20, 80}},
      {26, 85, {2, 2, 22, 80}},
      {5, 5, {2, 2, 1, 1}},
      {4, 4, {2, 2, 0, 0}},
      {1, 2, {2, 2, -3, -2}},
  };
  for (const BoxCase& c : cases) {
    const BoxGeometry box = formBox(c.rows, c.cols);
    EXPECT_EQ(box.top, c.expected.top) << c.rows << "x" << c.cols;
    EXPECT_EQ(box.left, c.expected.left) << c.rows << "x" << c.cols;
    EXPECT_EQ(box.height, c.expected.height) << c.rows << "x" << c.cols;
    EXPECT_EQ(box.width, c.expected.width) << c.rows << "x" << c.cols;
  }
}

// The cases fit height = min(20, rows−4) and width = min(90, cols−4), centred as in formBox. For
// 60x200 that gives top (60−20)/2 = 20 and left (200−90)/2 = 55.
TEST_F(TuiLayout, MessageBoxIsCentredAndAtMost90By20) {
  const std::vector<BoxCase> cases = {
      {25, 80, {2, 2, 20, 76}},
      {60, 200, {20, 55, 20, 90}},
      {3, 3, {2, 2, -1, -1}},
  };
  for (const BoxCase& c : cases) {
    const BoxGeometry box = messageBox(c.rows, c.cols);
    EXPECT_EQ(box.top, c.expected.top) << c.rows << "x" << c.cols;
    EXPECT_EQ(box.left, c.expected.left) << c.rows << "x" << c.cols;
    EXPECT_EQ(box.height, c.expected.height) << c.rows << "x" << c.cols;
    EXPECT_EQ(box.width, c.expected.width) << c.rows << "x" << c.cols;
  }
  // The lines shown are the box height less 5 (20 gives 15). A 6-row terminal gives a 2-row box
  // and a limit clamped to 0, not −3.
  EXPECT_EQ(messageLineLimit(messageBox(25, 80)), 15);
  EXPECT_EQ(messageLineLimit(messageBox(6, 80)), 0);
}

// The title starts at left + (width − title width)/2, but never less than left + 2. For 12 columns
// that is (76−12)/2 = 32. For 70 columns it is 3. A title too wide for the box, or a zero-width
// box, falls back to 2.
TEST_F(TuiLayout, TitleIsCentredButNeverNearerThanTwoToTheLeftEdge) {
  const BoxGeometry box{2, 2, 21, 76};
  EXPECT_EQ(titleColumn(box, 12), 2 + 32);  // " Zel Wizard "
  EXPECT_EQ(titleColumn(box, 71), 2 + 2);   // (76 - 71) / 2 = 2
  EXPECT_EQ(titleColumn(box, 70), 2 + 3);
  EXPECT_EQ(titleColumn(box, 200), 2 + 2);  // wider than the box
  EXPECT_EQ(titleColumn(BoxGeometry{2, 2, 0, 0}, 5), 4);
}

// The box is always 40 columns between brackets. Longer text keeps its last 40 columns, so 45
// characters lose the first 5. Shorter text is padded with blanks.
TEST_F(TuiLayout, ValueBoxShowsTheLastFortyColumnsBetweenBrackets) {
  const std::string value45 = "0123456789012345678901234567890123456789ABCDE";
  EXPECT_EQ(valueBoxText(toWide(value45)), L"[" + toWide(value45.substr(5)) + L"]");
  EXPECT_EQ(valueBoxText(L"abc"), L"[abc" + std::wstring(37, L' ') + L"]");
  EXPECT_EQ(valueBoxText(L""), L"[" + std::wstring(40, L' ') + L"]");
  EXPECT_EQ(shownFieldText("abc", true), L"***");
  EXPECT_EQ(shownFieldText("caf\xC3\xA9", true), L"****");

  // 45 accented letters in UTF-8 (90 bytes): 40 letters, never half of one.
  std::string accented;
  // 90 bytes decode to 45 one-column letters, so the box keeps 40 letters, not 40 bytes.
  for (int i = 0; i < 45; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(valueBoxText(toWide(accented)), L"[" + std::wstring(40, L'\u00E9') + L"]");

  // Wide characters: 40 columns hold 20 of them.
  EXPECT_EQ(valueBoxText(std::wstring(25, L'\u65E5')), L"[" + std::wstring(20, L'\u65E5') + L"]");
  // "x" plus 20 wide characters is 41 columns, so the 20 wide characters fill the box exactly and
  // the x is dropped. In the next case, 19 wide characters and an x make 39 columns, leaving one
  // blank.
  EXPECT_EQ(valueBoxText(L"x" + std::wstring(20, L'\u65E5')), L"[" + std::wstring(20, L'\u65E5') + L"]");
  EXPECT_EQ(valueBoxText(std::wstring(19, L'\u65E5') + L"x"), L"[" + std::wstring(19, L'\u65E5') + L"x ]");
}

// The title gets a blank on each side when width ≥ title + 2. Otherwise it is cut with
// cutWithEllipsis to width−2, so 14 leaves 12 columns for "Keyhold - A…". Width 3 leaves room for
// the ellipsis alone, and width 2 for nothing.
TEST_F(TuiLayout, TitlesAreCutInsideTheirFrame) {
  EXPECT_EQ(fitTitle(L"Keyhold - Add", 72), L" Keyhold - Add ");
  EXPECT_EQ(fitTitle(L"Keyhold - Add", 15), L" Keyhold - Add ");
  EXPECT_EQ(fitTitle(L"Keyhold - Add", 14), L" Keyhold - A\u2026 ");
  EXPECT_EQ(fitTitle(L"Keyhold", 3), L" \u2026 ");
  EXPECT_EQ(fitTitle(L"Keyhold", 2), L"");
}

// The shown text, the cursor as a glyph index, the current scroll, and then the expected scroll,
// the 40 inner columns and the cursor's screen column. Column 0 is the opening bracket, so the
// first cell is 1.
struct ScrollCase {
  const char* name;
  std::wstring shown;
  int cursor, scroll;
  int wantScroll;
  std::wstring wantInner;
  int wantCursorColumn;
};

// The value box keeps the cursor in sight and moves no more than it must.
TEST_F(TuiLayout, FocusedValueBoxFollowsItsCursor) {
  // Fifty distinct letters, so the first letter in a view shows its scroll offset.
  const std::wstring fifty = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  // A cursor at the end needs a free cell after the text, so 50 letters scroll to 50−39 = 11 and
  // the cursor sits at column 40. Moving right to 45 scrolls just enough, 45−39 = 6. Moving left
  // to 10 scrolls to 10. A scroll of 4 on six letters returns to 0, because all of them fit. For
  // 25 wide characters, scroll 6 shows 19 of them (38 columns), and the cursor is at 1+38 = 39.
  const std::vector<ScrollCase> cases = {
      {"short text, cursor at the end", L"abc", 3, 0, 0, L"abc" + std::wstring(37, L' '), 4},
      {"short text, cursor inside", L"abc", 1, 0, 0, L"abc" + std::wstring(37, L' '), 2},
      {"long text: the last 39 and the cursor", fifty, 50, 0, 11, fifty.substr(11) + L" ", 40},
      {"Home shows the start", fifty, 0, 11, 0, fifty.substr(0, 40), 1},
      {"moving left inside the view keeps it", fifty, 30, 11, 11, fifty.substr(11) + L" ", 20},
      {"moving left past it scrolls one", fifty, 10, 11, 10, fifty.substr(10, 40), 1},
      {"moving right past it scrolls", fifty, 45, 0, 6, fifty.substr(6, 40), 40},
      {"room at the end is filled", L"abcdef", 2, 4, 0, L"abcdef" + std::wstring(34, L' '), 3},
      {"wide glyphs take two columns", std::wstring(25, L'\u65E5'), 25, 0, 6,
       std::wstring(19, L'\u65E5') + L"  ", 39},
  };
  // The adjusted scroll is passed on to focusedValueBox, so the text drawn and the cursor column
  // come from the scroll after the cursor has moved.
  for (const ScrollCase& c : cases) {
    const int scroll = scrollFieldView(c.shown, c.cursor, c.scroll);
    EXPECT_EQ(scroll, c.wantScroll) << c.name;
    const FieldView view = focusedValueBox(c.shown, c.cursor, scroll);
    EXPECT_EQ(view.text, L"[" + c.wantInner + L"]") << c.name;
    EXPECT_EQ(view.cursorColumn, c.wantCursorColumn) << c.name;
  }
  // cursorText is the glyph under the cursor, or a blank when the cursor is past the last glyph.
  EXPECT_EQ(focusedValueBox(L"abc", 1, 0).cursorText, L"b");
  EXPECT_EQ(focusedValueBox(L"abc", 3, 0).cursorText, L" ");
}

// have is the current size and need the minimum, both {rows, cols}; the failure label prints have
// as cols x rows.
struct TooSmallCase {
  ScreenSize have, need;
  std::wstring text;
};

// The wording shrinks with the columns there are. A full sentence names only the dimension that is
// short, or both. At 40 columns it becomes the 22-column "Too small: needs 68x12", and at 20
// columns "Too small: 31x16". At 4 columns the size alone is cut with an ellipsis.
TEST_F(TuiLayout, TooSmallLineSaysWhatIsMissingInTheRoomThereIs) {
  const std::vector<TooSmallCase> cases = {
      {{10, 40}, {12, 68}, L"Too small: needs 68x12"},
      {{10, 60}, {12, 68}, L"Terminal too small (60x10): needs at least 68x12"},
      {{8, 200}, {9, 31}, L"Terminal too small (200x8): needs at least 9 rows"},
      {{24, 60}, {12, 68}, L"Terminal too small (60x24): needs at least 68 columns"},
      {{5, 20}, {16, 31}, L"Too small: 31x16"},
      {{3, 4}, {16, 31}, L"31x\u2026"},
  };
  for (const TooSmallCase& c : cases) {
    EXPECT_EQ(tooSmallText(c.have, c.need), c.text) << c.have.cols << "x" << c.have.rows;
  }
  // Both dimensions must reach the need. More of one never makes up for too little of the other.
  EXPECT_TRUE(holds({24, 80}, {24, 80}));
  EXPECT_FALSE(holds({23, 200}, {24, 80}));
  EXPECT_FALSE(holds({50, 79}, {24, 80}));
}

// The needed rows are 9 plus the lines shown, and the lines are capped at 15, the limit of the
// largest message box (20−5). So 1 line needs 10 rows and any count from 15 up needs 24.
TEST_F(TuiLayout, MessageBoxNeedsRoomForTheLinesItWouldShow) {
  EXPECT_EQ(messageBoxNeeds(1).rows, 10);
  EXPECT_EQ(messageBoxNeeds(15).rows, 24);
  EXPECT_EQ(messageBoxNeeds(40).rows, 24);  // never more lines than the box shows on any terminal
  EXPECT_EQ(messageBoxNeeds(1).cols, 26);   // the footer inside the frame
}

// A line of up to width−4 columns is kept; 72 is kept for width 76. A longer line is cut to
// width−7 columns and gets "...", which makes 72 again. Forty wide characters keep 34: that is
// 68+3 = 71 columns, and 35 would be 73. Width 5 leaves only the dots.
TEST_F(TuiLayout, MessageLinesWiderThanTheBoxEndInDots) {
  const int width = 76;
  const std::wstring line80(80, L'x');
  EXPECT_EQ(fitMessageLine(line80, width), std::wstring(69, L'x') + L"...");
  EXPECT_EQ(fitMessageLine(std::wstring(72, L'y'), width), std::wstring(72, L'y'));  // W - 4 fits
  EXPECT_EQ(fitMessageLine(std::wstring(73, L'y'), width), std::wstring(69, L'y') + L"...");
  EXPECT_EQ(fitMessageLine(L"abcdef", 5), L"...");
  EXPECT_EQ(fitMessageLine(std::wstring(40, L'\u65E5'), width), std::wstring(34, L'\u65E5') + L"...");
}

// The cases fit: first clamped into [0, lineCount − visible], count = min(lineCount, visible), a
// mark above when first > 0, and a mark below when first + count < lineCount. For 19 lines, 15
// visible and first 40, the clamp gives 4. With no room, first 2 on 3 lines stays 2 with both
// marks.
TEST_F(TuiLayout, MessageWindowStaysInsideTheTextAndMarksWhatIsHidden) {
  struct Case {
    const char* name;
    int lineCount, visible, first;
    MessageWindow want;
  };
  const std::vector<Case> cases = {
      {"short text: all of it, no marks", 5, 15, 0, {0, 5, false, false}},
      {"short text cannot be scrolled", 5, 15, 3, {0, 5, false, false}},
      {"exactly one box full", 15, 15, 0, {0, 15, false, false}},
      {"one line more: mark below", 16, 15, 0, {0, 15, false, true}},
      {"scrolled to the end: mark above", 16, 15, 1, {1, 15, true, false}},
      {"past the end comes back to a full box", 19, 15, 40, {4, 15, true, false}},
      {"in the middle: both marks", 30, 10, 7, {7, 10, true, true}},
      {"before the start comes back to it", 30, 10, -3, {0, 10, false, true}},
      {"a box with no room shows no line", 3, 0, 2, {2, 0, true, true}},
  };
  for (const Case& c : cases) {
    const MessageWindow got = messageWindow(c.lineCount, c.visible, c.first);
    EXPECT_EQ(got.first, c.want.first) << c.name;
    EXPECT_EQ(got.count, c.want.count) << c.name;
    EXPECT_EQ(got.moreAbove, c.want.moreAbove) << c.name;
    EXPECT_EQ(got.moreBelow, c.want.moreBelow) << c.name;
  }
}

// Moves go one line or one box height (visible), and the result is clamped to [0, lineCount −
// visible]. Bottom on 50 lines with 15 visible gives 35. After the box grows to 20, 35 is first
// pulled back to the new maximum of 30 and then moved up one, giving 29.
TEST_F(TuiLayout, ScrollingKeysMoveByLineAndPageAndStopAtTheEnds) {
  using enum MessageScroll;
  struct Case {
    const char* name;
    int first;
    MessageScroll move;
    int lineCount, visible, want;
  };
  const std::vector<Case> cases = {
      {"down one line", 0, LineDown, 19, 15, 1},
      {"down stops with the last line at the bottom", 4, LineDown, 19, 15, 4},
      {"up one line", 4, LineUp, 19, 15, 3},
      {"up stops at the first line", 0, LineUp, 19, 15, 0},
      {"page down moves a box's height", 0, PageDown, 50, 15, 15},
      {"page down near the end stops at it", 30, PageDown, 50, 15, 35},
      {"page up moves a box's height", 30, PageUp, 50, 15, 15},
      {"page up near the start stops at it", 10, PageUp, 50, 15, 0},
      {"end shows the last lines", 0, Bottom, 50, 15, 35},
      {"home shows the first lines", 35, Top, 50, 15, 0},
      {"a text that fits never moves", 0, PageDown, 10, 15, 0},
      {"after the box grew, up starts from where it can be", 35, LineUp, 50, 20, 29},
  };
  for (const Case& c : cases) EXPECT_EQ(scrollMessage(c.first, c.move, c.lineCount, c.visible), c.want) << c.name;

  // The marks sit in the cell just inside the right border, which lines cut
  // to the box never reach.
  const BoxGeometry box = messageBox(24, 80);
  // The column just past the longest possible line: its start plus width−4 columns, which is 72
  // for this 76-wide box.
  const int lineEnd = messageLineColumn(box) + displayWidth(fitMessageLine(std::wstring(200, L'x'), box.width));
  EXPECT_EQ(messageMarkColumn(box), lineEnd);
  EXPECT_EQ(messageMarkColumn(box), box.left + box.width - 2);
}

// Splitting acts like a line-by-line read. One final newline adds no empty line, but empty input
// still yields one empty line, and "one\n\n" keeps one empty line.
TEST_F(TuiLayout, MessageSplitsLikeALineByLineRead) {
  using Lines = std::vector<std::string>;
  EXPECT_EQ(splitMessageLines(""), Lines{""});
  EXPECT_EQ(splitMessageLines("\n"), Lines{""});
  EXPECT_EQ(splitMessageLines("one"), Lines{"one"});
  EXPECT_EQ(splitMessageLines("one\n"), Lines{"one"});
  EXPECT_EQ(splitMessageLines("one\n\ntwo"), (Lines{"one", "", "two"}));
  EXPECT_EQ(splitMessageLines("one\n\n"), (Lines{"one", ""}));
}

}  // namespace
