// Where the wizard's buttons go, for its real labels in each language and a
// range of terminal widths, computed without a terminal.

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

#include "i18n/translate.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"
#include "wizard/wizard.hpp"
#include "utf8_locale.hpp"

namespace {

using zadizi::ButtonSpot;

// The four button sets the layout is checked for; labelsOf turns each into the labels that screen
// draws.
enum class Screen { Menu, SmartQuestion, Prompt, Chooser };

// Sets the language only long enough to read the labels, then puts English back before returning,
// so a Spanish or Portuguese case never leaks its language into the next case or test.
std::vector<std::string> labelsOf(Screen screen, idioms::Lang lang) {
  setCurrentLang(lang);
  std::vector<std::string> labels;
  switch (screen) {
    case Screen::Menu:
      labels = wizard::mainMenuLabels();
      break;
    case Screen::SmartQuestion:
      // The question's three options come through tr, so their widths, and with them the offsets
      // in the cases, change with the language.
      labels = {tr("OPT_32_SHARED_SECRET"), tr("OPT_32_SYMMETRIC_KEY"), tr("OPT_SKIP")};
      break;
    case Screen::Prompt:
      // The prompt and chooser labels are fixed strings, the same in every language, so only the
      // width changes their layout.
      labels = {"OK", "Cancel"};
      break;
    case Screen::Chooser:
      labels = {"English", "Espa\xF1ol", "Portugu\xEAs"};
      break;
  }
  setCurrentLang(idioms::Lang::English);
  return labels;
}

// Measures each label as drawn on a button (buttonText wraps it) in display columns, not bytes,
// which is what fitButtonRows and planForm compare against the box.
std::vector<int> buttonWidths(const std::vector<std::string>& labels) {
  std::vector<int> widths;
  for (const std::string& label : labels) widths.push_back(zadizi::displayWidth(zadizi::buttonText(label)));
  return widths;
}

struct RowCase {
  const char* name;
  Screen screen;
  idioms::Lang lang;
  int cols;
  std::vector<ButtonSpot> spots;
};

// The UTF-8 locale fixture lets displayWidth count non-ASCII labels by the columns they take.
class WizardLayout : public Utf8LocaleTest {};

// A form's buttons have the box's width less 4 columns (from 3 in to the
// border): 72 on an 80-column terminal, 76 from 84 columns on.
TEST_F(WizardLayout, ButtonRowsFitTheBoxInOrder) {
  using idioms::Lang;
  // Offsets are consistent with buttons two columns apart and falling to one apart before one
  // moves down: the English menu's "[ Add keys (scan dir) ]" is 23 wide, so the next starts at 25,
  // and Quit at 64 plus its 8 columns ends exactly at the 72 available on 80 columns. In Spanish
  // the row reaches 70 before Quit, and 70 + 1 + 8 = 79 is over even the 76 of the widest box.
  const std::vector<RowCase> cases = {
      {"English menu: one row, two apart", Screen::Menu, Lang::English, 80, {{0, 0}, {0, 25}, {0, 46}, {0, 64}}},
      {"Spanish menu: Quit on a second row", Screen::Menu, Lang::Spanish, 80, {{0, 0}, {0, 25}, {0, 54}, {1, 0}}},
      {"Portuguese menu: the same", Screen::Menu, Lang::Portuguese, 80, {{0, 0}, {0, 25}, {0, 54}, {1, 0}}},
      {"Spanish menu on the widest box still needs two", Screen::Menu, Lang::Spanish, 200,
       {{0, 0}, {0, 25}, {0, 54}, {1, 0}}},
      {"English menu at 70 columns", Screen::Menu, Lang::English, 70, {{0, 0}, {0, 25}, {0, 46}, {1, 0}}},
      {"English menu at its least width: one a row", Screen::Menu, Lang::English, 31,
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}}},
      {"English question", Screen::SmartQuestion, Lang::English, 80, {{0, 0}, {0, 26}, {0, 57}}},
      {"Spanish question", Screen::SmartQuestion, Lang::Spanish, 80, {{0, 0}, {0, 26}, {0, 59}}},
      {"Portuguese question", Screen::SmartQuestion, Lang::Portuguese, 80, {{0, 0}, {0, 26}, {0, 59}}},
      {"Spanish question, one apart", Screen::SmartQuestion, Lang::Spanish, 75, {{0, 0}, {0, 25}, {0, 57}}},
      {"Spanish question, two rows", Screen::SmartQuestion, Lang::Spanish, 74, {{0, 0}, {0, 26}, {1, 0}}},
      {"prompt at its least width", Screen::Prompt, Lang::Portuguese, 68, {{0, 0}, {0, 8}}},
      {"chooser, two apart", Screen::Chooser, Lang::English, 47, {{0, 0}, {0, 13}, {0, 26}}},
      {"chooser, one apart", Screen::Chooser, Lang::English, 45, {{0, 0}, {0, 12}, {0, 24}}},
      {"chooser, two rows", Screen::Chooser, Lang::English, 44, {{0, 0}, {0, 13}, {1, 0}}},
  };
  // Each case is laid out in a 24-row form box; only the terminal width varies.
  for (const RowCase& c : cases) {
    const std::vector<int> widths = buttonWidths(labelsOf(c.screen, c.lang));
    const int available = zadizi::formBox(24, c.cols).width - 4;
    const std::vector<ButtonSpot> spots = zadizi::fitButtonRows(widths, available);
    ASSERT_EQ(spots.size(), c.spots.size()) << c.name;
    for (std::size_t i = 0; i < spots.size(); ++i) {
      EXPECT_EQ(spots[i].line, c.spots[i].line) << c.name << ", button " << i;
      EXPECT_EQ(spots[i].offset, c.spots[i].offset) << c.name << ", button " << i;
      // Whatever row a button lands on, its right edge must stay inside the available width.
      EXPECT_LE(spots[i].offset + widths[i], available) << c.name << ", button " << i;
    }
  }
  // No buttons give no spots, rather than an empty row.
  EXPECT_TRUE(zadizi::fitButtonRows({}, 10).empty());
  const std::vector<ButtonSpot> tooWide = zadizi::fitButtonRows({30, 5}, 20);
  EXPECT_EQ(tooWide[0].line, 0);
  EXPECT_EQ(tooWide[1].line, 1);
}

// buttonRows holds the screen row of each button in order, firstHintRow the row where the hint
// starts and hintLines how many lines it wraps to.
struct PlanCase {
  const char* name;
  Screen screen;
  idioms::Lang lang;
  int fields;
  std::string hint;
  int rows, cols;
  bool fits;
  std::vector<int> buttonRows;
  int firstHintRow;
  int hintLines;
};

// Rows of buttons stack upwards from the usual button row one blank apart,
// a hint that wraps pushes them up, and what cannot fit is reported.
TEST_F(WizardLayout, FormPlansKeepTheToolkitsRowsWhereTheyFit) {
  using idioms::Lang;
  const std::string menuHint = "TAB: next | ENTER: activate | ESC: exit";
  const std::string promptHint = "TAB: next | ENTER: select | ESC: cancel";
  // The string is split after each hex escape so the letters that follow are not read as more hex
  // digits of the same escape.
  const std::string spanishQuestion =
      "El archivo keymat.bin tiene 32 bytes. Podr\xED" "a ser shared_secret o clave sim\xE9" "trica.";
  // The usual button row is 18 with the hint at 20, one blank row apart; a second row of buttons
  // keeps 18 and pushes the first up to 16, and a two-line hint starting at 19 moves all to 17.
  // The 11-row and 67-column prompts still report rows, only with fits false.
  const std::vector<PlanCase> cases = {
      {"English menu", Screen::Menu, Lang::English, 0, menuHint, 24, 80, true, {18, 18, 18, 18}, 20, 1},
      {"Spanish menu", Screen::Menu, Lang::Spanish, 0, menuHint, 24, 80, true, {16, 16, 16, 18}, 20, 1},
      {"Spanish question wraps its hint", Screen::SmartQuestion, Lang::Spanish, 0, spanishQuestion, 24, 80, true,
       {17, 17, 17}, 19, 2},
      {"prompt", Screen::Prompt, Lang::English, 1, promptHint, 24, 80, true, {18, 18}, 20, 1},
      {"prompt at its least size", Screen::Prompt, Lang::English, 1, promptHint, 12, 68, true, {6, 6}, 8, 1},
      {"prompt one row short", Screen::Prompt, Lang::English, 1, promptHint, 11, 80, false, {5, 5}, 7, 1},
      {"prompt one column short", Screen::Prompt, Lang::English, 1, promptHint, 24, 67, false, {18, 18}, 20, 1},
      {"menu at 20 x 5", Screen::Menu, Lang::English, 0, menuHint, 5, 20, false, {}, 0, 0},
  };
  for (const PlanCase& c : cases) {
    const zadizi::FormPlan plan = zadizi::planForm(c.rows, c.cols, L"Keyhold - Wizard", c.fields,
                                                   buttonWidths(labelsOf(c.screen, c.lang)), zadizi::toWide(c.hint));
    EXPECT_EQ(plan.fits, c.fits) << c.name;
    // An empty buttonRows means the case checks only fits; the rows for a 20 x 5 terminal are not
    // compared.
    if (c.buttonRows.empty()) continue;
    EXPECT_EQ(plan.buttonRows, c.buttonRows) << c.name;
    EXPECT_EQ(plan.firstHintRow, c.firstHintRow) << c.name;
    EXPECT_EQ(static_cast<int>(plan.hintLines.size()), c.hintLines) << c.name;
  }

  // What the too-small line asks for: enough at the width there is, or at
  // the least width when there is less.
  const std::vector<int> prompt = buttonWidths(labelsOf(Screen::Prompt, Lang::English));
  // At 40 columns the prompt is below its least width, so needed reports that width, 68, and the
  // 12 rows the prompt case needs at 68.
  EXPECT_EQ(zadizi::planForm(10, 40, L"T", 1, prompt, L"hint").needed.cols, 68);
  EXPECT_EQ(zadizi::planForm(10, 40, L"T", 1, prompt, L"hint").needed.rows, 12);
  const std::vector<int> menu = buttonWidths(labelsOf(Screen::Menu, Lang::English));
  // At 200 columns the English menu fits on one row, and 9 rows are enough; at 20 columns it asks
  // for the least width, 31, where the four buttons go one a row and so need 16 rows.
  EXPECT_EQ(zadizi::planForm(8, 200, L"T", 0, menu, zadizi::toWide(menuHint)).needed.rows, 9);
  EXPECT_EQ(zadizi::planForm(5, 20, L"T", 0, menu, zadizi::toWide(menuHint)).needed.cols, 31);
  EXPECT_EQ(zadizi::planForm(5, 20, L"T", 0, menu, zadizi::toWide(menuHint)).needed.rows, 16);
}

}  // namespace
