/*
 * Runs Form::run on scripted keys through the test terminal and checks five things: the value run
 * returns, the edited field value, which button actions fired, that every key was read, and the
 * bell count. Each parameterised case builds the same form: one field, then two buttons, so focus
 * 0 is the field and 1 and 2 are the buttons. The plain tests cover forms without actions or
 * fields, the redraw after each key, raw terminal byte sequences, a monochrome terminal and
 * backspace over a UTF-8 value. Keys must be queued, through pushKeys or the session's input
 * string, before run is called.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/form.hpp"
#include "tui_test_terminal.hpp"

namespace {

using namespace tui_test;
using zadizi::Form;
using zadizi::FormButton;
using zadizi::FormField;

// Every case in this file that sends this key expects run to return -1 with no action run.
constexpr int kEsc = 27;

// One scripted run: result is -1 for Esc or a closed keyboard, otherwise the index of the
// activated button. actionsRun holds the logged digits in firing order.
struct RunCase {
  std::string name;
  std::string initial;
  int maxLen;
  std::vector<int> keys;
  int result;
  std::string value;
  int bells;
  std::string actionsRun;
};

// Makes gtest show only the case name, not the whole struct, when a case fails.
void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

// One field and two buttons whose actions log "1" and "2".
class FormRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(FormRun, HandlesKeysAsTheToolkitPromises) {
  const RunCase& c = GetParam();
  Session session(25, 80);
  std::string actions;
  Form form(session.app);
  // maxLen caps the value in bytes, not characters: with "ab" and a limit of 3, a two-byte ç would
  // make 4, so it beeps, and 'c' still fits, giving "abc".
  form.fields.push_back(FormField{"Name:", c.initial, false, false, c.maxLen});
  form.buttons.push_back(FormButton{"First", [&actions] { actions += "1"; }, false});
  form.buttons.push_back(FormButton{"Second", [&actions] { actions += "2"; }, false});
  pushKeys(c.keys);

  EXPECT_EQ(form.run(), c.result);
  EXPECT_EQ(form.fields[0].value, c.value);
  EXPECT_EQ(actions, c.actionsRun);
  // Catches run returning while queued keys remain unread.
  EXPECT_TRUE(keysAllRead()) << "the form returned before its last key";
  // finish returns how many bells the run rang.
  EXPECT_EQ(session.finish(), c.bells);
}

// Trace of CursorKeysEditInsideTheValue: "ac", then Left and 'b' gives "abc"; Home and 'x' gives
// "xabc"; End and 'y' gives "xabcy"; Home and Delete gives "abcy"; Right and Backspace removes
// 'a', leaving "bcy". Each name doubles as the test name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Keys, FormRun,
    ::testing::Values(
        RunCase{"FullFieldBeepsThenBackspaceRemovesTheLastCharacter", "abc", 3,
                {'d', KEY_BACKSPACE, kEsc}, -1, "ab", 1, ""},
        RunCase{"BackspaceOnAnEmptyValueBeeps", "", 5, {8, 127, kEsc}, -1, "", 2, ""},
        RunCase{"PrintableCharactersAreAppended", "", 5, {'a', 'b', ' ', '~', kEsc}, -1, "ab ~", 0, ""},
        RunCase{"OtherKeysInAFieldAreIgnored", "x", 5, {1, KEY_F(1), KEY_RESIZE, KEY_PPAGE, kEsc}, -1, "x", 0, ""},
        RunCase{"CursorKeysEditInsideTheValue", "ac", 9,
                {KEY_LEFT, 'b', KEY_HOME, 'x', KEY_END, 'y', KEY_HOME, KEY_DC, KEY_RIGHT, KEY_BACKSPACE, kEsc}, -1,
                "bcy", 0, ""},
        RunCase{"NothingToDeleteBeepsAndMovesStopAtTheEnds", "ab", 5,
                {KEY_DC, KEY_RIGHT, KEY_HOME, 8, KEY_LEFT, 'z', kEsc}, -1, "zab", 2, ""},
        RunCase{"Utf8IsTypedAsItsBytesAndBackspaceTakesAWholeCharacter", "", 20,
                {0xC3, 0xA7, 0xC3, 0xA3, 'o', 0xE6, 0x97, 0xA5, KEY_LEFT, KEY_LEFT, KEY_BACKSPACE, kEsc}, -1,
                "\xC3\xA7o\xE6\x97\xA5", 0, ""},
        RunCase{"BrokenUtf8IsDroppedAndTheKeyAfterItKept", "", 20, {0xC3, 'a', 0xFF, 0xE2, 0x82, kEsc}, -1, "a", 0,
                ""},
        RunCase{"ACharacterOverTheByteLimitBeeps", "ab", 3, {0xC3, 0xA7, 'c', kEsc}, -1, "abc", 1, ""},
        RunCase{"CombiningMarkJoinsTheCharacterBeforeIt", "", 10, {0xCC, 0x81, 'e', 0xCC, 0x81, KEY_BACKSPACE, 'a',
                kEsc}, -1, "a", 1, ""},
        RunCase{"LeftAndRightOnButtonsMoveLikeBackTabAndTab", "v", 5,
                {'\t', KEY_RIGHT, KEY_LEFT, KEY_RIGHT, '\n'}, 1, "v", 0, "2"},
        RunCase{"LeftFromTheFirstButtonGoesBackToTheField", "v", 5, {'\t', KEY_LEFT, 'z', kEsc}, -1, "vz", 0, ""},
        RunCase{"EnterInTheFieldMovesOnAndEnterOnAButtonRunsIt", "v", 5, {'\n', '\r'}, 0, "v", 0, "1"},
        RunCase{"TabFromTheLastButtonWrapsToTheField", "v", 5, {'\t', '\t', '\t', 'z', kEsc}, -1, "vz", 0, ""},
        RunCase{"BackTabFromTheFieldGoesToTheLastButton", "v", 5, {KEY_BTAB, KEY_ENTER}, 1, "v", 0, "2"},
        RunCase{"UpAndDownMoveLikeBackTabAndTab", "v", 5, {KEY_DOWN, KEY_DOWN, KEY_UP, '\n'}, 0, "v", 0, "1"},
        RunCase{"EscRunsNoActionWhateverTheFocus", "v", 5, {'\t', kEsc}, -1, "v", 0, ""},
        RunCase{"TypingOnAButtonDoesNothing", "v", 5, {'\t', 'q', KEY_BACKSPACE, 8, '\n'}, 0, "v", 0, "1"},
        RunCase{"ClosedKeyboardEndsTheForm", "v", 5, {}, -1, "v", 0, ""}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

TEST(TuiFormRun, ButtonWithoutActionReturnsItsIndexAndEmptyFormLeavesOnEsc) {
  Session session(25, 80);
  Form form(session.app);
  form.buttons.push_back(FormButton{"A", nullptr, false});
  form.buttons.push_back(FormButton{"B", nullptr, false});
  // With no fields the first button holds focus 0, so Tab reaches B and Enter returns its index,
  // 1.
  pushKeys({'\t', '\n'});
  EXPECT_EQ(form.run(), 1);

  Form empty(session.app);
  // With neither fields nor buttons, Tab, Up, Enter and 'x' change nothing and focus stays 0; only
  // Esc ends the run.
  pushKeys({'\t', KEY_UP, '\n', 'x', kEsc});
  EXPECT_EQ(empty.run(), -1);
  EXPECT_EQ(empty.focus, 0);
  EXPECT_TRUE(keysAllRead());
}

// After Tab and Esc the screen still shows the last drawing: the focus on
// the first button, in the focus colour.
TEST(TuiFormRun, RedrawsTheFocusAfterEveryKey) {
  Session session(25, 80);
  Form form(session.app);
  form.fields.push_back(FormField{"Name:", "", false, false, 5});
  form.buttons.push_back(FormButton{"OK", nullptr, false});
  pushKeys({'\t', kEsc});
  EXPECT_EQ(form.run(), -1);
  // The field's value box has lost the focus pair after Tab moved focus to the button.
  EXPECT_EQ(cellPair(4, 23), 0);
  EXPECT_EQ(screenText(19, 5, 6), L"[ OK ]");
  EXPECT_EQ(cellPair(19, 5), 2);
}

// Keys as a terminal sends them: Back-tab arrives as an escape sequence,
// and a lone Esc at the end of the input still reads as Esc.
TEST(TuiFormRun, DecodesTheTerminalsKeySequences) {
  {
    // "\x1b[Z" is the back-tab sequence: from the field it reaches the last button, Cancel, and
    // the carriage return activates it, so run returns 1.
    Session session(25, 80, "ab\x1b[Z\r");
    Form form(session.app);
    form.fields.push_back(FormField{"Name:", "", false, false, 5});
    form.buttons.push_back(FormButton{"OK", nullptr, false});
    form.buttons.push_back(FormButton{"Cancel", nullptr, false});
    EXPECT_EQ(form.run(), 1);
    EXPECT_EQ(form.fields[0].value, "ab");
  }
  {
    Session session(25, 80, "x\x1b");
    Form form(session.app);
    form.fields.push_back(FormField{"Name:", "", false, false, 5});
    EXPECT_EQ(form.run(), -1);
    EXPECT_EQ(form.fields[0].value, "x");
  }
}

// Alt with a key arrives as Esc followed at once by it, like a function key
// the terminal type does not name: neither is Esc, and neither edits.
TEST(TuiFormRun, AnEscThatStartsALongerSequenceIsNotEsc) {
  // "ab" is typed. Then Alt-x, the unknown "\x1b[99~", "\x1bOz" and Alt-ç are each dropped whole,
  // while c, d and e are kept. The final pair of Esc bytes ends the run.
  Session session(25, 80, "ab\x1bxc\x1b[99~\x1bOzd\x1b\xC3\xA7" "e\x1b\x1b");
  Form form(session.app);
  form.fields.push_back(FormField{"Name:", "", false, false, 20});
  form.buttons.push_back(FormButton{"OK", nullptr, false});
  EXPECT_EQ(form.run(), -1);  // the first of the two last Escs
  EXPECT_EQ(form.fields[0].value, "abcde");
  EXPECT_EQ(session.finish(), 0);
}

TEST(TuiFormRun, MonochromeTerminalHighlightsNothingAndKeysBehaveTheSame) {
  Session session(25, 80, "", kMonochromeTerminal);
  ASSERT_FALSE(has_colors());
  Form form(session.app);
  // A limit of one byte lets 'a' in and makes 'b' ring the single bell counted below.
  form.fields.push_back(FormField{"Name:", "", false, false, 1});
  form.buttons.push_back(FormButton{"OK", nullptr, false});
  pushKeys({'a', 'b', '\t', kEsc});
  EXPECT_EQ(form.run(), -1);
  EXPECT_EQ(form.fields[0].value, "a");
  EXPECT_EQ(cellPair(2, 2), 0);
  EXPECT_EQ(cellPair(19, 5), 0);
  EXPECT_EQ(cellPair(21, 4), 0);
  EXPECT_EQ(mvinch(19, 5) & A_ATTRIBUTES, 0u);
  EXPECT_EQ(session.finish(), 1);
}

// Backspace takes a whole UTF-8 letter off a value handed in by a caller.
TEST(TuiFormRun, BackspaceTakesAWholeUtf8Letter) {
  Session session(25, 80);
  Form form(session.app);
  // "\xC3\xA9" is one two-byte letter, so one Backspace removes both bytes.
  form.fields.push_back(FormField{"Name:", "caf\xC3\xA9", false, false, 10});
  pushKeys({KEY_BACKSPACE, kEsc});
  EXPECT_EQ(form.run(), -1);
  EXPECT_EQ(form.fields[0].value, "caf");
}

}  // namespace
