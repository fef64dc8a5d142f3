/*
 * Drives the zadizi dialogs through a Session on a test terminal. Keys are queued with pushKeys
 * before each call, and the screen is then read back with screenText, cellPair and cellIsLine.
 * keysAllRead shows that the dialog read every queued key, so it did not close earlier than the
 * keys say. tuiPrompt is checked through a table of key sequences. tuiMessageBox is checked for
 * layout, scrolling, closing keys, line decoding and terminal size, with each case building its
 * own Session.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/dialogs.hpp"
#include "tui_test_terminal.hpp"

namespace {

using namespace tui_test;

// Character code of Esc, which cancels a prompt and closes a message box.
constexpr int kEsc = 27;

// One prompt run: the starting value, the length limit, the keys fed, the expected return value,
// the expected `out`, and the number of bells that session.finish() reports.
struct PromptCase {
  std::string name;
  std::string initial;
  int maxLen;
  std::vector<int> keys;
  bool confirmed;
  std::string out;
  int bells;
};

// Prints only the case name, so failure messages name the case.
void PrintTo(const PromptCase& c, std::ostream* os) { *os << c.name; }

class DialogPrompt : public ::testing::TestWithParam<PromptCase> {};

TEST_P(DialogPrompt, ConfirmsOnlyWithOk) {
  const PromptCase& c = GetParam();
  Session session(25, 80);
  // `out` starts as "previous", so a cancelled prompt is seen to leave it untouched.
  std::string out = "previous";
  pushKeys(c.keys);
  EXPECT_EQ(zadizi::tuiPrompt(session.app, "Keyhold - Extract", "File name:", out, c.maxLen, c.initial),
            c.confirmed);
  EXPECT_EQ(out, c.out);
  EXPECT_TRUE(keysAllRead());
  EXPECT_EQ(session.finish(), c.bells);
}

// Trace of the overlong case with limit 3: 'x' beeps on "abcdef", four backspaces (8) leave "ab",
// 'y' makes "aby", and 'z' beeps at the limit, giving 2 bells and "aby". Two Tabs reach Cancel,
// and an empty key list cancels.
INSTANTIATE_TEST_SUITE_P(
    Keys, DialogPrompt,
    ::testing::Values(
        PromptCase{"EnterEnterConfirmsTheInitialValue", "restore", 512, {'\n', '\n'}, true, "restore", 0},
        PromptCase{"EscAtOnceCancels", "restore", 512, {kEsc}, false, "previous", 0},
        PromptCase{"EditedThenEscKeepsTheOldOut", "restore", 512, {'X', 8, 'Y', kEsc}, false, "previous", 0},
        PromptCase{"CancelButtonCancels", "restore", 512, {'\t', '\t', '\n'}, false, "previous", 0},
        PromptCase{"EmptyValueIsAValidAnswer", "", 512, {'\n', '\n'}, true, "", 0},
        PromptCase{"TypedTextIsReturned", "", 512, {'k', 'e', 'y', 's', '\t', KEY_ENTER}, true, "keys", 0},
        PromptCase{"OverlongInitialValueBeepsUntilBelowTheLimit", "abcdef", 3,
                   {'x', 8, 8, 8, 8, 'y', 'z', '\n', '\n'}, true, "aby", 2},
        PromptCase{"ClosedKeyboardCancels", "restore", 512, {}, false, "previous", 0}),
    [](const ::testing::TestParamInfo<PromptCase>& info) { return info.param.name; });

TEST(DialogPromptScreen, ShowsTitleLabelValueButtonsAndItsHint) {
  Session session(25, 80);
  std::string out;
  pushKeys({kEsc});
  zadizi::tuiPrompt(session.app, "Keyhold - Extract", "File name:", out, 256, "restore");
  // The box is 76 wide from column 2, so the 19-character title starts at 2 + (76 - 19) / 2 = 30.
  EXPECT_EQ(screenText(2, 2 + (76 - 19) / 2, 19), L" Keyhold - Extract ");
  EXPECT_EQ(screenText(4, 5, 10), L"File name:");
  EXPECT_EQ(screenText(4, 23, 9), L"[restore ");
  EXPECT_EQ(cellPair(4, 23), 2);
  EXPECT_EQ(screenText(19, 5, 18), L"[ OK ]  [ Cancel ]");
  EXPECT_EQ(screenText(21, 4, 39), L"TAB: next | ENTER: select | ESC: cancel");
}

// On 80 x 25 the message box is 76 x 20 at row 2, column 2; 15 lines fit.
TEST(DialogMessageBox, ShowsFifteenLinesCutToTheBoxAndIgnoresOtherKeys) {
  Session session(25, 80);
  std::string text;
  for (int i = 0; i < 20; ++i) {
    text += i == 1 ? std::string(80, 'w') : "line " + std::to_string(i);
    text += "\n";
  }
  // 'x', KEY_LEFT and code 26 must be read and ignored; only the '\r' closes the box.
  pushKeys({'x', KEY_LEFT, kEsc - 1, '\r'});
  zadizi::tuiMessageBox(session.app, "Keyhold - Group details", text);
  EXPECT_TRUE(keysAllRead()) << "a key other than Enter or Esc closed the box";

  // The corners at rows 2 and 21 and columns 2 and 77 give a 76 x 20 frame.
  EXPECT_TRUE(cellIsLine(2, 2, ACS_ULCORNER));
  EXPECT_TRUE(cellIsLine(2, 77, ACS_URCORNER));
  EXPECT_TRUE(cellIsLine(21, 2, ACS_LLCORNER));
  EXPECT_TRUE(cellIsLine(21, 77, ACS_LRCORNER));
  EXPECT_TRUE(cellIsLine(20, 77, ACS_VLINE));
  EXPECT_EQ(cellPair(2, 2), 0);
  EXPECT_EQ(screenText(2, 2 + (76 - 25) / 2, 25), L" Keyhold - Group details ");
  EXPECT_EQ(cellPair(2, 27), 0);

  EXPECT_EQ(screenText(4, 4, 8), L"line 0  ");
  // The overlong line shows 69 characters and "...", and is padded to 73 columns from column 4.
  EXPECT_EQ(screenText(5, 4, 73), std::wstring(69, L'w') + L"... ");
  EXPECT_EQ(screenText(18, 4, 8), L"line 14 ");
  EXPECT_EQ(screenText(19, 3, 74), std::wstring(74, L' '));
  EXPECT_EQ(screenText(20, 4, 18), L"ENTER/ESC to close");
}

// 20 lines in a box that shows 15 (rows 4 to 18): the keys scroll it, the
// marks in column 76, inside the right border, say what is hidden.
TEST(DialogMessageBox, LongTextScrollsWithItsKeysAndMarksWhatIsHidden) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    int firstShown;
    bool markAbove, markBelow;
  };
  // With 20 lines and 15 shown, the first shown line can be at most 20 - 15 = 5, so moving down,
  // page down and end all stop there.
  const std::vector<Case> cases = {
      {"at first only a mark below", {}, 0, false, true},
      {"down one line", {KEY_DOWN}, 1, true, true},
      {"down past the end stops at the last line", {KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN, KEY_DOWN}, 5,
       true, false},
      {"up after down", {KEY_DOWN, KEY_DOWN, KEY_UP}, 1, true, true},
      {"page down shows the last page", {KEY_NPAGE}, 5, true, false},
      {"page up goes back to the top", {KEY_NPAGE, KEY_PPAGE}, 0, false, true},
      {"end, then home", {KEY_END, KEY_HOME}, 0, false, true},
      {"end", {KEY_END}, 5, true, false},
  };
  std::string text;
  for (int i = 0; i < 20; ++i) text += "line " + std::to_string(i) + "\n";
  for (const Case& c : cases) {
    Session session(25, 80);
    std::vector<int> keys = c.keys;
    keys.push_back('\n');
    pushKeys(keys);
    zadizi::tuiMessageBox(session.app, "T", text);
    EXPECT_TRUE(keysAllRead()) << c.name;
    for (int row = 0; row < 15; ++row) {
      const std::string want = "line " + std::to_string(c.firstShown + row);
      EXPECT_EQ(screenText(4 + row, 4, static_cast<int>(want.size()) + 1),
                std::wstring(want.begin(), want.end()) + L" ")
          << c.name << ", row " << row;
    }
    EXPECT_EQ(screenText(4, 76, 1), c.markAbove ? L"^" : L" ") << c.name;
    EXPECT_EQ(screenText(18, 76, 1), c.markBelow ? L"v" : L" ") << c.name;
    EXPECT_TRUE(cellIsLine(4, 77, ACS_VLINE)) << c.name;
    EXPECT_TRUE(cellIsLine(18, 77, ACS_VLINE)) << c.name;
    EXPECT_EQ(screenText(19, 3, 74), std::wstring(74, L' ')) << c.name;
    EXPECT_EQ(screenText(20, 4, 18), L"ENTER/ESC to close") << c.name;
  }
}

// A text that fits has no marks and its scrolling keys move nothing.
TEST(DialogMessageBox, TextThatFitsNeitherMovesNorIsMarked) {
  Session session(25, 80);
  pushKeys({KEY_DOWN, KEY_NPAGE, KEY_END, '\n'});
  zadizi::tuiMessageBox(session.app, "T", "one\ntwo\nthree");
  EXPECT_TRUE(keysAllRead());
  EXPECT_EQ(screenText(4, 4, 4), L"one ");
  EXPECT_EQ(screenText(6, 4, 6), L"three ");
  // Rows 3 to 19 blank in column 76 mean no scroll mark was drawn.
  for (int row = 3; row < 20; ++row) EXPECT_EQ(screenText(row, 76, 1), L" ") << row;
}

TEST(DialogMessageBox, EveryClosingKeyCloses) {
  for (int key : std::vector<int>{'\n', '\r', kEsc, KEY_ENTER}) {
    Session session(25, 80);
    pushKeys({key});
    zadizi::tuiMessageBox(session.app, "T", "text");
    EXPECT_TRUE(keysAllRead()) << key;
  }
  Session session(25, 80);
  // With no keys queued, the call must still return, since a closed keyboard closes the box.
  zadizi::tuiMessageBox(session.app, "T", "a closed keyboard closes the box too");
}

TEST(DialogMessageBox, FinalLineFeedAddsNoLineAndEmptyTextShowsOnlyTheFrame) {
  {
    Session session(25, 80);
    pushKeys({'\n'});
    zadizi::tuiMessageBox(session.app, "T", "one\ntwo\n");
    EXPECT_EQ(screenText(4, 4, 4), L"one ");
    EXPECT_EQ(screenText(5, 4, 4), L"two ");
    // Row 6 blank shows that the final line feed added no empty third line.
    EXPECT_EQ(screenText(6, 3, 74), std::wstring(74, L' '));
  }
  {
    Session session(25, 80);
    pushKeys({'\n'});
    zadizi::tuiMessageBox(session.app, "Keyhold - List", "");
    for (int row = 3; row < 20; ++row) EXPECT_EQ(screenText(row, 3, 74), std::wstring(74, L' ')) << row;
    // A 16-character title is centred at 2 + (76 - 16) / 2 = 32, even with nothing inside the
    // frame.
    EXPECT_EQ(screenText(2, 2 + (76 - 16) / 2, 16), L" Keyhold - List ");
    EXPECT_EQ(screenText(20, 4, 18), L"ENTER/ESC to close");
  }
}

// A catalogue line (Windows-1252) and a file name (UTF-8) in one message
// each keep their letters.
TEST(DialogMessageBox, ConvertsEachLineOnItsOwn) {
  Session session(25, 80);
  pushKeys({'\n'});
  // "\xE3" is a single Windows-1252 byte and "\xC3\xA9" is UTF-8, in the same text; each must
  // decode on its own line, and the empty line becomes blank row 6.
  zadizi::tuiMessageBox(session.app, "Keyhold - Extrair",
                        "Arquivo n\xE3o encontrado no vault:\ncaf\xC3\xA9.key\n\nDica: use 'List vault'");
  EXPECT_EQ(screenText(4, 4, 32), L"Arquivo n\u00E3o encontrado no vault:");
  EXPECT_EQ(screenText(5, 4, 9), L"caf\u00E9.key ");
  EXPECT_EQ(screenText(6, 3, 74), std::wstring(74, L' '));
  EXPECT_EQ(screenText(7, 4, 22), L"Dica: use 'List vault'");
}

// A box that cannot show its footer and lines says so on one line; Enter
// waits for the terminal to grow, Esc still closes the box.
TEST(DialogMessageBox, TooSmallTerminalShowsOneLineAndOnlyEscCloses) {
  // Enter, '\r' and KEY_ENTER must all be read without closing the box, which keysAllRead
  // confirms; only the last key, Esc, closes it.
  Session session(9, 40);  // one line needs 10 rows
  pushKeys({'\n', '\r', KEY_ENTER, kEsc});
  zadizi::tuiMessageBox(session.app, "A title", "hidden");
  EXPECT_TRUE(keysAllRead());
  // The 24-character notice is centred on the middle row, 9 / 2 = 4, with (40 - 24) / 2 = 8 blanks
  // on each side.
  EXPECT_EQ(screenRow(4), std::wstring(8, L' ') + L"Too small: needs 10 rows" + std::wstring(8, L' '));
  for (int row = 0; row < 9; ++row) EXPECT_EQ(screenRow(row).find(L"hidden"), std::wstring::npos);
}

// The box is placed for the terminal's size on every pass, so one that
// grows past the box's need shows it, and Enter then closes it.
TEST(DialogMessageBox, ShowsTheBoxOnceTheTerminalHoldsIt) {
  Session session(9, 40);
  pushKeys({'\n'});
  // The terminal grows before the call, so the box's first pass already has the 10 rows it needs,
  // and the footer sits at row 6.
  session.terminal.resize(10, 40);
  zadizi::tuiMessageBox(session.app, "A title", "shown");
  EXPECT_TRUE(keysAllRead());
  EXPECT_TRUE(cellIsLine(2, 2, ACS_ULCORNER));
  EXPECT_EQ(screenText(4, 4, 5), L"shown");
  EXPECT_EQ(screenText(6, 4, 18), L"ENTER/ESC to close");
}

}  // namespace
