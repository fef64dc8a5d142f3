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
  // The last 40 characters of the value.
  EXPECT_EQ(screenText(4, 24, 40), zadizi::toWide(value45.substr(5)));
  EXPECT_EQ(screenText(4, 64, 1), L"]");
  EXPECT_EQ(cellPair(4, 23), 2);
  EXPECT_TRUE(form.fields[0].focused);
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

// A title wider than the box runs past it and is cut at the screen's edge;
// nothing wraps onto the next row.
TEST(TuiForm, LongTitleIsCutAtTheScreenEdge) {
  Session session(12, 30);  // box 26 x 8 at row 2, column 2
  Form form(session.app);
  form.title = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd";
  form.render();
  EXPECT_EQ(screenText(2, 4, 26), L" ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(screenText(3, 0, 2), L"  ");
  EXPECT_TRUE(cellIsLine(3, 2, ACS_VLINE));
  EXPECT_EQ(screenText(3, 3, 24), std::wstring(24, L' '));
  EXPECT_TRUE(cellIsLine(3, 27, ACS_VLINE));
  EXPECT_EQ(screenText(3, 28, 2), L"  ");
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

TEST(TuiForm, RunsOnTerminalsTooSmallForItsBox) {
  for (const auto& [rows, cols] : std::vector<std::pair<int, int>>{{5, 5}, {3, 3}, {1, 1}, {2, 40}}) {
    Session session(rows, cols);
    Form form(session.app);
    form.title = "A title much wider than any of these screens";
    form.fields.push_back(FormField{"Label:", "value", false, false, 10});
    form.buttons.push_back(FormButton{"OK", nullptr, false});
    pushKeys({'x', '\t', '\n'});
    EXPECT_EQ(form.run(), 0) << rows << "x" << cols;
    EXPECT_EQ(form.fields[0].value, "valuex");
  }
}

}  // namespace
