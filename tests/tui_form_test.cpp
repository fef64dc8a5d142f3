#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/form.hpp"
#include "tui/text.hpp"
#include "tui_test_terminal.hpp"

namespace {

using namespace tui_test;
using zadizi::Form;
using zadizi::FormButton;
using zadizi::FormField;



// A form of one field and two buttons on an 80 x 25 terminal: its box is
// 76 x 21 at row 2, column 2.
TEST(TuiForm, RendersBoxTitleFieldsButtonsAndHintInPlace) {
  Session session(25, 80);
  Form form(session.app);
  form.title = "Keyhold - Wizard";
  form.fields.push_back(FormField{"Directory:", "restore", false, false, 512});
  form.fields.push_back(FormField{"Secret:", "abc", true, false, 512});
  form.buttons.push_back(FormButton{"OK", nullptr, false});
  form.buttons.push_back(FormButton{"Cancel", nullptr, false});
  form.focus = 2;  // the first button
  form.render();

  EXPECT_TRUE(cellIsLine(2, 2, ACS_ULCORNER));
  EXPECT_TRUE(cellIsLine(2, 3, ACS_HLINE));
  EXPECT_TRUE(cellIsLine(2, 77, ACS_URCORNER));
  EXPECT_TRUE(cellIsLine(3, 2, ACS_VLINE));
  EXPECT_TRUE(cellIsLine(21, 77, ACS_VLINE));
  EXPECT_TRUE(cellIsLine(22, 2, ACS_LLCORNER));
  EXPECT_TRUE(cellIsLine(22, 77, ACS_LRCORNER));
  EXPECT_EQ(cellPair(2, 2), 1);
  EXPECT_EQ(cellPair(22, 77), 1);
  EXPECT_EQ(screenRow(23), std::wstring(80, L' '));

  // " Keyhold - Wizard " is 18 wide: column 2 + (76 - 18) / 2.
  EXPECT_EQ(screenText(2, 31, 18), L" Keyhold - Wizard ");
  EXPECT_EQ(cellPair(2, 31), 1);

  EXPECT_EQ(screenText(4, 5, 10), L"Directory:");
  EXPECT_EQ(screenText(4, 23, 42), L"[restore" + std::wstring(33, L' ') + L"]");
  EXPECT_EQ(cellPair(4, 23), 0);
  EXPECT_EQ(screenText(6, 5, 7), L"Secret:");
  EXPECT_EQ(screenText(6, 23, 42), L"[***" + std::wstring(37, L' ') + L"]");

  // Buttons on row 2 + 21 - 4, two columns apart; the focused one in pair 2.
  EXPECT_EQ(screenText(19, 5, 18), L"[ OK ]  [ Cancel ]");
  EXPECT_EQ(cellPair(19, 5), 2);
  EXPECT_EQ(cellPair(19, 13), 0);
  EXPECT_FALSE(form.fields[0].focused);
  EXPECT_TRUE(form.buttons[0].focused);
  EXPECT_FALSE(form.buttons[1].focused);

  EXPECT_EQ(screenText(21, 4, 37), L"Tab: next  Enter: activate  Esc: exit");
  EXPECT_EQ(cellPair(21, 4), 3);
}

// NO_COLOR asks for no colour: none is used, and the focused button shows
// in reverse video instead, so focus never rests on colour alone.
TEST(TuiForm, NoColorDrawsWithoutColourAndKeepsTheFocusVisible) {
  setenv("NO_COLOR", "1", 1);
  {
    Session session(25, 80);
    Form form(session.app);
    form.buttons.push_back(FormButton{"OK", nullptr, false});
    form.buttons.push_back(FormButton{"Cancel", nullptr, false});
    form.focus = 0;
    form.render();
    EXPECT_EQ(screenText(19, 5, 18), L"[ OK ]  [ Cancel ]");
    EXPECT_EQ(cellPair(2, 2), 0);
    EXPECT_EQ(cellPair(19, 5), 0);
    cchar_t cell;
    wchar_t chars[CCHARW_MAX + 1] = {};
    attr_t attrs = 0;
    short pair = 0;
    ::mvin_wch(19, 5, &cell);
    ::getcchar(&cell, chars, &attrs, &pair, nullptr);
    EXPECT_NE(attrs & A_REVERSE, 0u);
    ::mvin_wch(19, 13, &cell);
    ::getcchar(&cell, chars, &attrs, &pair, nullptr);
    EXPECT_EQ(attrs & A_REVERSE, 0u);
  }
  unsetenv("NO_COLOR");
}

TEST(TuiForm, CentresItsBoxOnALargeTerminal) {
  Session session(60, 200);
  Form form(session.app);
  form.render();
  EXPECT_TRUE(cellIsLine(19, 60, ACS_ULCORNER));
  EXPECT_TRUE(cellIsLine(19, 139, ACS_URCORNER));
  EXPECT_TRUE(cellIsLine(40, 60, ACS_LLCORNER));
  EXPECT_TRUE(cellIsLine(40, 139, ACS_LRCORNER));
  EXPECT_EQ(screenText(19, 60 + 34, 12), L" Zel Wizard ");
}

TEST(TuiForm, FocusedFieldIsHighlightedAndLongTextsFollowTheGeometry) {
  Session session(25, 80);
  Form form(session.app);
  const std::string label29 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ123";
  const std::string value45 = "0123456789012345678901234567890123456789vwxyz";
  form.fields.push_back(FormField{label29, value45, false, false, 512});
  form.render();

  // Only the label's first 18 characters are left of the value box.
  EXPECT_EQ(screenText(4, 5, 19), L"ABCDEFGHIJKLMNOPQR[");
  // Focused, with the cursor at the end: the last 39 characters, then the
  // cursor's cell drawn the other way round.
  EXPECT_EQ(screenText(4, 24, 40), zadizi::toWide(value45.substr(6)) + L" ");
  EXPECT_EQ(screenText(4, 64, 1), L"]");
  EXPECT_EQ(cellPair(4, 23), 2);
  EXPECT_NE(mvinch(4, 63) & A_REVERSE, 0u);
  EXPECT_EQ(mvinch(4, 62) & A_REVERSE, 0u);
  EXPECT_TRUE(form.fields[0].focused);

  // Without the focus, the last 40 characters and no cursor.
  form.fields.push_back(FormField{"Other:", "", false, false, 512});
  form.focus = 1;
  form.render();
  EXPECT_EQ(screenText(4, 24, 40), zadizi::toWide(value45.substr(5)));
  EXPECT_EQ(mvinch(4, 63) & A_REVERSE, 0u);
  EXPECT_EQ(cellPair(4, 23), 0);
}

// Catalogue texts are Windows-1252, file names UTF-8: both show as letters,
// and widths count columns, so the box's brackets stay in place.
TEST(TuiForm, ShowsWindows1252AndUtf8TextAsCharacters) {
  Session session(25, 80);
  Form form(session.app);
  form.title = "Espa\xF1ol";
  form.fields.push_back(FormField{"Diret\xF3rio:", "caf\xC3\xA9", false, false, 512});
  form.buttons.push_back(FormButton{"Portugu\xEAs", nullptr, false});
  form.buttons.push_back(FormButton{"S\xED", nullptr, false});
  form.render();

  EXPECT_EQ(screenText(2, 35, 9), L" Espa\u00F1ol ");
  EXPECT_EQ(screenText(4, 5, 10), L"Diret\u00F3rio:");
  EXPECT_EQ(screenText(4, 23, 42), L"[caf\u00E9" + std::wstring(36, L' ') + L"]");
  EXPECT_EQ(screenText(19, 5, 21), L"[ Portugu\u00EAs ]  [ S\u00ED ]");
}

// A title wider than the box is cut with an ellipsis inside the frame,
// one line cell left on each side before the corners.
TEST(TuiForm, LongTitleIsCutInsideTheFrame) {
  Session session(12, 30);  // box 26 x 8 at row 2, column 2
  Form form(session.app);
  form.title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  EXPECT_TRUE(form.render());
  EXPECT_TRUE(cellIsLine(2, 2, ACS_ULCORNER));
  EXPECT_TRUE(cellIsLine(2, 3, ACS_HLINE));
  EXPECT_EQ(screenText(2, 4, 22), L" ABCDEFGHIJKLMNOPQRS\u2026 ");
  EXPECT_TRUE(cellIsLine(2, 26, ACS_HLINE));
  EXPECT_TRUE(cellIsLine(2, 27, ACS_URCORNER));
  EXPECT_EQ(screenText(2, 28, 2), L"  ");
  EXPECT_EQ(screenText(3, 3, 24), std::wstring(24, L' '));
}

// Buttons too wide for one row take two, in order, and a hint too wide for
// its row wraps; the frame stays whole.
TEST(TuiForm, WideButtonRowAndHintFitTheBox) {
  Session session(24, 80);  // box 76 x 20 at row 2, column 2
  Form form(session.app);
  form.hint = "A hint long enough that it cannot stay on one row of a box seventy-six columns wide";
  for (const char* label : {"First button label", "Second button label", "Third button label", "Fourth"}) {
    form.buttons.push_back(FormButton{label, nullptr, false});
  }
  EXPECT_TRUE(form.render());
  EXPECT_EQ(screenText(15, 5, 72), L"[ First button label ]  [ Second button label ]  [ Third button label ] ");
  EXPECT_EQ(screenText(17, 5, 11), L"[ Fourth ] ");
  EXPECT_EQ(screenText(19, 4, 71), L"A hint long enough that it cannot stay on one row of a box seventy-six ");
  EXPECT_EQ(screenText(20, 4, 14), L"columns wide  ");
  for (int row = 3; row < 21; ++row) {
    EXPECT_TRUE(cellIsLine(row, 2, ACS_VLINE)) << row;
    EXPECT_TRUE(cellIsLine(row, 77, ACS_VLINE)) << row;
  }
  EXPECT_TRUE(cellIsLine(21, 2, ACS_LLCORNER));
  EXPECT_TRUE(cellIsLine(21, 77, ACS_LRCORNER));
}

TEST(TuiForm, DrawTextStopsAtTheRightEdge) {
  Session session(10, 20);
  EXPECT_EQ(zadizi::drawText(5, 17, std::string_view("abcdef")), 20);
  EXPECT_EQ(screenText(5, 17, 3), L"abc");
  EXPECT_EQ(screenRow(6), std::wstring(20, L' '));
  // A wide character that would need the column past the edge is left out.
  zadizi::drawText(7, 19, std::wstring_view(L"\u65E5"));
  EXPECT_EQ(screenText(7, 19, 1), L" ");
  zadizi::drawText(10, 0, std::string_view("below the screen"));
  zadizi::drawText(-1, 0, std::string_view("above the screen"));

  // A box reaching past the right edge: its top line stops at the edge.
  zadizi::drawBox(1, 15, 4, 10, 1);
  EXPECT_TRUE(cellIsLine(1, 15, ACS_ULCORNER));
  EXPECT_TRUE(cellIsLine(1, 19, ACS_HLINE));
  EXPECT_TRUE(cellIsLine(2, 15, ACS_VLINE));
  EXPECT_TRUE(cellIsLine(4, 15, ACS_LLCORNER));
  EXPECT_EQ(screenText(2, 0, 15), std::wstring(15, L' '));
  EXPECT_EQ(screenText(5, 0, 17), std::wstring(17, L' '));
  EXPECT_EQ(screenRow(9), std::wstring(20, L' '));
}

// Below the size a form needs, one centred line says so; keys other than
// Esc do nothing, Esc and a closed keyboard still leave.
TEST(TuiForm, TooSmallTerminalShowsOneLineAndOnlyEscActs) {
  struct SmallCase {
    int rows, cols;
    int line;
    std::wstring text;
  };
  const std::vector<SmallCase> cases = {
      {10, 40, 5, L"Too small: needs 68x12"},
      {11, 80, 5, L"Terminal too small (80x11): needs at least 12 rows"},
      {24, 67, 12, L"Terminal too small (67x24): needs at least 68 columns"},
      {5, 5, 2, L"68x12"},
      {3, 4, 1, L"68x\u2026"},
      {1, 1, 0, L"\u2026"},
  };
  for (const SmallCase& c : cases) {
    Session session(c.rows, c.cols);
    Form form(session.app);
    form.title = "A title";
    form.fields.push_back(FormField{"Label:", "value", false, false, 10});
    form.buttons.push_back(FormButton{"OK", nullptr, false});
    pushKeys({'x', '\t', '\n', KEY_BACKSPACE, 27});
    EXPECT_EQ(form.run(), -1) << c.rows << "x" << c.cols;
    EXPECT_EQ(form.fields[0].value, "value") << c.rows << "x" << c.cols;
    EXPECT_TRUE(keysAllRead());
    const int width = zadizi::displayWidth(c.text);
    EXPECT_EQ(screenRow(c.line), std::wstring(static_cast<std::size_t>((c.cols - width) / 2), L' ') + c.text +
                                     std::wstring(static_cast<std::size_t>(c.cols - width - (c.cols - width) / 2), L' '))
        << c.rows << "x" << c.cols;
  }
}

// Once the terminal grows the form is drawn whole and keys act again.
TEST(TuiForm, RedrawsWhenTheTerminalGrowsAndTakesKeysAgain) {
  Session session(10, 40);
  Form form(session.app);
  form.fields.push_back(FormField{"Label:", "value", false, false, 10});
  form.buttons.push_back(FormButton{"OK", nullptr, false});
  pushKeys({'x', '\t'});
  session.terminal.resize(24, 80);
  EXPECT_EQ(form.run(), -1);  // the keyboard closes after Tab
  EXPECT_EQ(form.fields[0].value, "valuex");
  EXPECT_TRUE(cellIsLine(2, 2, ACS_ULCORNER));
  EXPECT_TRUE(cellIsLine(21, 77, ACS_LRCORNER));
  EXPECT_EQ(screenText(4, 23, 8), L"[valuex ");
  EXPECT_EQ(screenText(18, 5, 6), L"[ OK ]");
  EXPECT_EQ(cellPair(18, 5), 2);
}

}  // namespace
