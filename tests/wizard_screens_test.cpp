// The wizard's screens driven in-process on a pseudo-terminal: keys are
// queued ahead, the vault is a scratch directory's, and the screen that
// stays drawn at the end is read back.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "faulty_file_system.hpp"
#include "i18n/translate.hpp"
#include "vault/commit_signals.hpp"
#include "test_support.hpp"
#include "tui_test_terminal.hpp"
#include "vault/crc32.hpp"
#include "vault_fixtures.hpp"
#include "wizard/add_directory_flow.hpp"
#include "wizard/extract_file_flow.hpp"
#include "wizard/group_browser.hpp"
#include "wizard/language_chooser.hpp"
#include "wizard/wizard.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tui_test;
using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

constexpr int kEsc = 27;

// Looks for the text on every row of the standard screen, for messages whose column is not fixed.
bool screenShows(const std::wstring& text) {
  for (int row = 0; row < getmaxy(stdscr); ++row) {
    if (screenRow(row).find(text) != std::wstring::npos) return true;
  }
  return false;
}

// The reverse-video attribute is how the browser marks its selected row.
bool reversed(int row, int col) { return (::mvinch(row, col) & A_REVERSE) != 0; }

struct LanguageCase {
  const char* name;
  std::vector<int> keys;
  idioms::Lang lang;
};

// A fresh session for each case; Esc, stray keys and a keyboard with no keys left all end on
// English, and keysAllRead shows the chooser stopped at the last key given.
TEST(LanguageChooser, EveryWayOutGivesOneOfTheThreeLanguages) {
  const std::vector<LanguageCase> cases = {
      {"Esc", {kEsc}, idioms::Lang::English},
      {"Enter on the first button", {'\n'}, idioms::Lang::English},
      {"Tab Enter", {'\t', '\n'}, idioms::Lang::Spanish},
      {"Down Down Enter", {KEY_DOWN, KEY_DOWN, '\n'}, idioms::Lang::Portuguese},
      {"Back-tab wraps to the last", {KEY_BTAB, KEY_ENTER}, idioms::Lang::Portuguese},
      {"letters and Backspace do nothing", {'x', 8, 127, '\n'}, idioms::Lang::English},
      {"no keyboard", {}, idioms::Lang::English},
  };
  for (const LanguageCase& c : cases) {
    Session session(25, 80);
    pushKeys(c.keys);
    EXPECT_EQ(tuiSelectLanguage(session.app), c.lang) << c.name;
    EXPECT_TRUE(keysAllRead()) << c.name;
    session.finish();
  }
}

// The Spanish row of buttons is wider than the box: "Quit" goes on a second
// row under the first, inside the frame.
TEST(WizardMenu, OnlyTheTitleAndTheGroupsButtonAreTranslated) {
  Session session(24, 80);
  // Tab Enter picks Spanish in the chooser; in the menu Right three times reaches Quit and Esc
  // leaves.
  pushKeys({'\t', '\n', KEY_RIGHT, KEY_RIGHT, KEY_RIGHT, kEsc});  // Spanish; to Quit; Esc
  EXPECT_EQ(runWizardSession(session.app), 0);
  EXPECT_EQ(screenText(2, 31, 18), L" Keyhold - Wizard ");
  // The first row fills 70 columns from column 5, leaving 75 and 76 blank before the frame at 77.
  EXPECT_EQ(screenText(16, 5, 70), L"[ Add keys (scan dir) ]  [ Listar grupos de claves ]  [ Extract file ]");
  EXPECT_EQ(screenText(16, 75, 2), L"  ");
  EXPECT_EQ(screenText(18, 5, 9), L"[ Quit ] ");
  // Quit's cell carries colour pair 2, which the test takes as the focus the three Rights moved
  // there.
  EXPECT_EQ(cellPair(18, 5), 2);  // Right three times from the first button
  EXPECT_EQ(screenText(20, 4, 39), L"TAB: next | ENTER: activate | ESC: exit");
  // The right border is intact on every row from 3 to 20, so the second button row is drawn inside
  // the frame.
  for (int row = 3; row < 21; ++row) EXPECT_TRUE(cellIsLine(row, 77, ACS_VLINE)) << row;
  session.finish();
  // The chosen language outlives the session, so it is set back to English for the tests that
  // follow.
  EXPECT_EQ(currentLang, idioms::Lang::Spanish);
  setCurrentLang(idioms::Lang::English);
}

TEST(WizardMenu, QuitEndsTheWizardAndEveryFlowReturnsToTheMenu) {
  ScratchDir dir;
  Session session(25, 100);
  pushKeys({'\n',                          // English
            '\t', '\n',                    // groups: no vault, a box
            '\n',                          // close it
            '\t', '\t', '\n', kEsc,        // extract file, cancelled at once
            KEY_BTAB, '\n'});              // Quit
  EXPECT_EQ(runWizardSession(session.app), 0);
  // All keys read means each flow took its own keys and handed control back to the menu for the
  // next.
  EXPECT_TRUE(keysAllRead());
  session.finish();
}

TEST(WizardMenu, AnErrorInAFlowIsShownAndTheMenuComesBack) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/a.txt", "abc");
  testing_support::FaultyFileSystem fullDisk;  // every write fails
  // Only writev fails, with ENOSPC; every other call goes through, so the import gets as far as
  // writing the vault.
  fullDisk.failWhen = [](const std::string& call) { return call == "writev" ? ENOSPC : 0; };
  vault_fs::ScopedFileSystem scoped(fullDisk);
  Session session(25, 100);
  pushKeys({'\n', '\n', 'k', 'e', 'y', 's', '\t', '\n',  // English, add "keys"
            'd', '\t', '\n'});                         // describe a.txt; then the error box
  // With the keys used up, the error box and then the menu close and the wizard still ends with 0.
  EXPECT_EQ(runWizardSession(session.app), 0);        // no keys left: the box, then the menu, end
  const std::string& drawn = session.terminal.finish();
  EXPECT_NE(drawn.find("Keyhold - Add Directory"), std::string::npos);
  EXPECT_NE(drawn.find("Erro ao gravar vault.khv"), std::string::npos);
  EXPECT_NE(drawn.rfind("Keyhold - Wizard"), std::string::npos);
  // The menu's title drawn after the error text shows the menu came back after the error box.
  EXPECT_GT(drawn.rfind("Keyhold - Wizard"), drawn.find("Erro ao gravar vault.khv"));
}

// A signal during the wizard's import rolls it back and ends the wizard,
// as it ends the command line's add; it is not an error box.
TEST(WizardMenu, ASignalDuringTheImportRollsItBackAndEndsTheWizard) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/a.txt", "abc");
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd;
  writeFile("vault.khv", earlier);
  testing_support::FaultyFileSystem interrupting;
  // The write itself succeeds; only the noted SIGTERM makes the import stop, as if the handler ran
  // during the write.
  interrupting.failWhen = [](const std::string& call) {
    if (call == "writev") commit_signals::note(SIGTERM);  // as the handler does, mid-write
    return 0;
  };
  vault_fs::ScopedFileSystem scoped(interrupting);
  Session session(25, 100);
  pushKeys({'\n', '\n', 'k', 'e', 'y', 's', '\t', '\n', 'd', '\t', '\n'});
  EXPECT_THROW(runWizardSession(session.app), commit_signals::ImportInterrupted);
  EXPECT_EQ(commit_signals::noted(), SIGTERM);
  // Clears the noted signal so no later test sees an interrupted import.
  commit_signals::forget();
  // The vault holds exactly its earlier bytes: the partial import was rolled back.
  EXPECT_EQ(readFile("vault.khv"), earlier);
  session.terminal.finish();
}

// Group i gets a timestamp whose seconds are i, zero-padded to two digits, origin /keys/group i,
// and one entry k i .bin of i + 1 bytes; group 1 thus holds k1.bin of 2 bytes, and is import
// number 2.
std::string manyGroupsVault(int groups) {
  std::string vault;
  for (int i = 0; i < groups; ++i) {
    vault += fixtures::blockHead("2026-01-03 11:40:" + std::string(i < 10 ? "0" : "") + std::to_string(i),
                                 "/keys/group" + std::to_string(i)) +
             fixtures::entry("k" + std::to_string(i) + ".bin", std::string(static_cast<std::size_t>(i + 1), 'x')) +
             fixtures::kBlockEnd;
  }
  return vault;
}

// With 16 list rows, from 4 to 19, PgDn selects import 17 (group16), which scrolls to the bottom
// row 19 in reverse video; row 20 stays blank.
TEST(GroupBrowser, PagesThroughThirtyGroupsOnATwentyFourRowTerminal) {
  ScratchDir dir;
  writeFile("vault.khv", manyGroupsVault(30));
  Session session(24, 100);
  pushKeys({KEY_NPAGE, kEsc});
  tuiBrowseGroups(session.app);

  EXPECT_TRUE(cellIsLine(1, 1, ACS_ULCORNER));
  EXPECT_TRUE(cellIsLine(21, 98, ACS_LRCORNER));
  EXPECT_EQ(screenText(1, 3, 92),
            L" Keyhold - Groups (UP/DOWN, PgUp/PgDn, ENTER details, E extract group, R refresh, ESC back) ");
  // The import number first, then a column for the damage mark.
  EXPECT_EQ(screenText(2, 3, 50), L"  #   Origin (folder)                Date/Time    ");
  // 16 rows visible: PgDn selects group 16, which becomes the last row.
  EXPECT_EQ(screenText(4, 3, 66), L"  2   group1                         2026-01-03 11:40:01 1      2 ");
  EXPECT_EQ(screenText(19, 3, 14), L" 17   group16 ");
  EXPECT_TRUE(reversed(19, 3));
  EXPECT_FALSE(reversed(18, 3));
  EXPECT_EQ(screenText(20, 3, 8), L"        ");
  session.finish();
}

// At 80 columns the title is cut inside the frame, whose corner stays.
TEST(GroupBrowser, LongTitleIsCutInsideTheFrameAt80Columns) {
  ScratchDir dir;
  writeFile("vault.khv", manyGroupsVault(2));
  Session session(24, 80);
  pushKeys({kEsc});
  tuiBrowseGroups(session.app);
  EXPECT_TRUE(cellIsLine(1, 1, ACS_ULCORNER));
  EXPECT_TRUE(cellIsLine(1, 2, ACS_HLINE));
  EXPECT_EQ(screenText(1, 3, 74),
            L" Keyhold - Groups (UP/DOWN, PgUp/PgDn, ENTER details, E extract group, R\u2026 ");
  EXPECT_TRUE(cellIsLine(1, 77, ACS_HLINE));
  EXPECT_TRUE(cellIsLine(1, 78, ACS_URCORNER));
  EXPECT_EQ(screenText(4, 3, 66), L"  1   group0                         2026-01-03 11:40:00 1      1 ");
  session.finish();
}

// Below its size the browser says so and waits: Enter opens nothing, the
// list comes back when the terminal grows; Esc still leaves.
TEST(GroupBrowser, WaitsOnATooSmallTerminal) {
  // Seven rows is one below the 8 the browser needs; Enter and Down are swallowed and no details
  // box is ever drawn.
  ScratchDir dir;
  writeFile("vault.khv", manyGroupsVault(3));
  {
    Session session(7, 80);
    pushKeys({'\n', KEY_DOWN, kEsc});
    tuiBrowseGroups(session.app);
    EXPECT_TRUE(keysAllRead());
    EXPECT_TRUE(screenShows(L"Terminal too small (80x7): needs at least 8 rows"));
    const std::string& drawn = session.terminal.finish();
    EXPECT_EQ(drawn.find("Group details"), std::string::npos);
  }
  // The session starts two columns too narrow and is grown to 80; after that 'x' does nothing and
  // Down selects import 2 on row 5.
  Session session(24, 78);
  pushKeys({'x', KEY_DOWN, kEsc});
  session.terminal.resize(24, 80);
  tuiBrowseGroups(session.app);
  EXPECT_TRUE(keysAllRead());
  EXPECT_EQ(screenText(5, 3, 14), L"  2   group1  ");
  EXPECT_TRUE(reversed(5, 3));
  session.finish();
}

// Seven backspaces clear the seven letters of the default "restore" before "out" is typed; the
// third extraction into "restore" finds both names taken and writes a_1.key and b_1.bin.
TEST(GroupBrowser, ExtractsAWholeGroupTwiceUnderNumberedNames) {
  ScratchDir dir;
  writeFile("vault.khv", fixtures::blockHead() + fixtures::entry("a.key", "alpha") +
                             fixtures::entry("b.bin", "bravo") + fixtures::kBlockEnd);
  Session session(25, 100);
  // Extract with the default directory, close the box; again into "out".
  pushKeys({'e', '\n', '\n', '\n', 'E', 8, 8, 8, 8, 8, 8, 8, 'o', 'u', 't', '\n', '\n', '\n',
            'e', '\n', '\n', '\n', kEsc});
  tuiBrowseGroups(session.app);
  EXPECT_TRUE(keysAllRead());
  const std::string& drawn = session.terminal.finish();

  EXPECT_EQ(readFile("restore/a.key"), "alpha");
  EXPECT_EQ(readFile("restore/b.bin"), "bravo");
  EXPECT_EQ(readFile("restore/a_1.key"), "alpha");
  EXPECT_EQ(readFile("restore/b_1.bin"), "bravo");
  EXPECT_EQ(readFile("out/a.key"), "alpha");
  // Extracted files are readable and writable by the owner only, numbered copies included.
  EXPECT_EQ(fs::status("restore/a_1.key").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_NE(drawn.find("Success: 2/2"), std::string::npos);
  EXPECT_NE(drawn.find("[OK] restore/b_1.bin (5 bytes)"), std::string::npos);
}

TEST(GroupBrowser, ReportsDamagedEntriesAndTheMissingVault) {
  ScratchDir dir;
  // Recorded CRC "0" does not match the data, so bad.key is damaged while ok.key stays sound.
  const std::string badCrc = "0";
  writeFile("vault.khv", fixtures::blockHead() + fixtures::entry("ok.key", "fine") +
                             fixtures::entry("bad.key", "broken", "", &badCrc) + fixtures::kBlockEnd);
  {
    Session session(25, 100);
    pushKeys({'\n', '\n', 'e', '\n', '\n'});  // details, then extraction; the result box closes by itself
    tuiBrowseGroups(session.app);
    const std::string& drawn = session.terminal.finish();
    // Marked before anything is extracted, and named in the details.
    EXPECT_NE(drawn.find("  1 ! keys"), std::string::npos);
    EXPECT_NE(drawn.find("! DAMAGED: CRC mismatch: recorded 0"), std::string::npos);
    EXPECT_NE(drawn.find("Success: 1/2"), std::string::npos);
    EXPECT_NE(drawn.find("[FAIL] bad.key - CRC mismatch"), std::string::npos);
    // The damaged entry is counted as failed and no file is written for it, while ok.key is still
    // restored.
    EXPECT_FALSE(fs::exists("restore/bad.key"));
  }
  fs::remove("vault.khv");
  Session session(25, 100);
  // With no vault the browser opens a List box with the message instead of the list.
  tuiBrowseGroups(session.app);  // the box closes on the missing keyboard
  EXPECT_TRUE(screenShows(L" Keyhold - List "));
  EXPECT_TRUE(screenShows(L"Vault vazio ou inexistente."));
  session.finish();
}

TEST(GroupBrowser, EnterShowsTheDetailsOfTheSelectedGroup) {
  ScratchDir dir;
  writeFile("vault.khv", manyGroupsVault(3));
  Session session(25, 100);
  // Down then Enter opens the details of the second row: origin group1, its one entry k1.bin of 2
  // bytes.
  pushKeys({KEY_DOWN, '\n'});
  tuiBrowseGroups(session.app);
  const std::string& drawn = session.terminal.finish();
  EXPECT_NE(drawn.find("Keyhold - Group details"), std::string::npos);
  EXPECT_NE(drawn.find("Origin: /keys/group1"), std::string::npos);
  EXPECT_NE(drawn.find("- k1.bin  (2 bytes)"), std::string::npos);
}

struct QuestionCase {
  const char* name;
  std::vector<int> keys;
  std::string summaryLine;  // empty: no SMART lines stored
};

// The file is 32 bytes with an upper-case .BIN extension and is still asked about. Enter takes the
// first option, Tab Enter the second, two Tabs skip to a typed description, and Esc twice stores
// no SMART lines; each case gets its own scratch directory and vault.
TEST(AddDirectoryFlow, AsksAboutA32ByteBinOnItsOwnScreens) {
  const std::vector<QuestionCase> cases = {
      {"shared secret", {'\n'}, "smart_summary=UnknownTool|ML-KEM-1024|shared_secret|client\n"},
      {"symmetric key", {'\t', '\n'}, "smart_summary=UnknownTool|AES-256-GCM|symmetric_key|client\n"},
      {"skip, then a description", {'\t', '\t', '\n', 'm', 'y', ' ', 'k', '\t', '\n'},
       "smart_summary=UnknownTool|my k|generic_file|client\n"},
      {"Esc, then Esc", {kEsc, kEsc}, ""},
  };
  for (const QuestionCase& c : cases) {
    ScratchDir dir;
    fs::create_directory("keys");
    writeFile("keys/client.BIN", std::string(32, '\x07'));
    Session session(25, 100);
    pushKeys(c.keys);
    tuiAddDirectory(session.app, "keys");  // the success box closes on the missing keyboard
    EXPECT_TRUE(keysAllRead()) << c.name;
    EXPECT_TRUE(screenShows(L" Keyhold ")) << c.name;
    EXPECT_TRUE(screenShows(L"Directory added to vault.")) << c.name;
    EXPECT_TRUE(screenShows(L"[Keyhold] Total bytes armazenados: 32")) << c.name;
    session.finish();
    const std::string vault = readFile("vault.khv");
    // An empty summaryLine means no key starting with smart_ may appear at all.
    if (c.summaryLine.empty()) {
      EXPECT_EQ(vault.find("smart_"), std::string::npos) << c.name;
    } else {
      EXPECT_NE(vault.find(c.summaryLine), std::string::npos) << c.name;
    }
  }
}

TEST(AddDirectoryFlow, ShowsTheImportsRefusalAsItWroteIt) {
  ScratchDir dir;
  setCurrentLang(idioms::Lang::Portuguese);
  Session session(25, 100);
  // An empty directory name is refused; the box shows the import's Portuguese message as the
  // import wrote it, and no vault file is made.
  tuiAddDirectory(session.app, "");
  EXPECT_TRUE(screenShows(L" Keyhold - Adicionar diret\u00F3rio "));
  EXPECT_TRUE(screenShows(L"Diretrio invalido: "));
  session.finish();
  setCurrentLang(idioms::Lang::English);
  EXPECT_FALSE(fs::exists("vault.khv"));
}

TEST(ExtractFileFlow, RestoresFoundFilesAndSaysWhatIsMissing) {
  ScratchDir dir;
  // Two imports both hold a.key, with different data, so the one restored shows which copy the
  // flow takes.
  writeFile("vault.khv", fixtures::blockHead() + fixtures::entry("a.key", "first") + fixtures::kBlockEnd +
                             fixtures::blockHead() + fixtures::entry("a.key", "second") + fixtures::kBlockEnd);
  {
    Session session(25, 100);
    // Name "a.key"; output directory field emptied: "restore".
    pushKeys({'a', '.', 'k', 'e', 'y', '\t', '\n', 8, 8, 8, 8, 8, 8, 8, '\t', '\n'});
    tuiExtractFile(session.app);
    EXPECT_TRUE(screenShows(L" Keyhold - Extract "));
    EXPECT_TRUE(screenShows(L"Extraido para:"));
    EXPECT_TRUE(screenShows(L"restore/a.key"));
    EXPECT_TRUE(screenShows(L"(5 bytes)"));
    session.finish();
    EXPECT_EQ(readFile("restore/a.key"), "first");  // the first in file order
  }
  Session session(25, 100);
  // The name is matched as typed: "A.key" finds nothing, and the box names it and points to the
  // group browser.
  pushKeys({'A', '.', 'k', 'e', 'y', '\t', '\n', '\t', '\n'});
  tuiExtractFile(session.app);
  EXPECT_TRUE(screenShows(L"File not found in vault:"));
  EXPECT_TRUE(screenShows(L"A.key"));
  EXPECT_TRUE(screenShows(L"Tip: use 'List vault' to select a group and extract everything."));
  session.finish();
}

}  // namespace
