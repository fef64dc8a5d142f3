// The wizard end to end, in a real terminal: the built binary runs inside a
// tmux pane of fixed size, keys are sent to it and the pane is read back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "i18n/translate.hpp"
#include "test_support.hpp"
#include "vault_fixtures.hpp"
#include "tui/text.hpp"
#include "wizard/wizard.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

std::string toUtf8(std::wstring_view text) {
  std::string bytes;
  for (wchar_t c : text) {
    const auto code = static_cast<char32_t>(c);
    if (code < 0x80) {
      bytes += static_cast<char>(code);
    } else if (code < 0x800) {
      bytes += static_cast<char>(0xC0 | (code >> 6));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      bytes += static_cast<char>(0xE0 | (code >> 12));
      bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (code >> 18));
      bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  return bytes;
}

// A catalogue text (Windows-1252) as the pane shows it.
std::string shown(const std::string& text) { return toUtf8(zadizi::toWide(text)); }

// What is wrong with the one box on a captured screen `cols` wide: a corner
// or border missing or written over, a title touching a corner, anything
// drawn outside the box. Empty when nothing is.
std::string frameFaults(const std::string& screen, int cols) {
  std::vector<std::wstring> rows;
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    std::wstring row = zadizi::toWide(line);
    if (static_cast<int>(row.size()) < cols) row.append(static_cast<std::size_t>(cols) - row.size(), L' ');
    rows.push_back(row);
  }
  const auto at = [&rows](std::size_t row, std::size_t col) { return rows[row][col]; };
  std::size_t top = 0;
  while (top < rows.size() && rows[top].find(L'\u250C') == std::wstring::npos) ++top;
  if (top == rows.size()) return "no top-left corner\n";
  const std::size_t left = rows[top].find(L'\u250C');
  const std::size_t right = rows[top].rfind(L'\u2510');
  if (right == std::wstring::npos || right < left + 2) return "no top-right corner\n";
  std::size_t bottom = top + 1;
  while (bottom < rows.size() && at(bottom, left) != L'\u2514') ++bottom;
  if (bottom == rows.size()) return "no bottom-left corner\n";

  std::string faults;
  const auto fault = [&faults](const std::string& what, std::size_t row, std::size_t col) {
    faults += what + " at row " + std::to_string(row) + ", column " + std::to_string(col) + "\n";
  };
  if (at(bottom, right) != L'\u2518') fault("no bottom-right corner", bottom, right);
  if (at(top, left + 1) != L'\u2500' || at(top, right - 1) != L'\u2500') fault("title against a corner", top, left);
  for (std::size_t col = left + 1; col < right; ++col) {
    if (at(bottom, col) != L'\u2500') fault("broken bottom border", bottom, col);
  }
  for (std::size_t row = top + 1; row < bottom; ++row) {
    if (at(row, left) != L'\u2502') fault("broken left border", row, left);
    if (at(row, right) != L'\u2502') fault("broken right border", row, right);
  }
  for (std::size_t row = 0; row < rows.size(); ++row) {
    for (std::size_t col = 0; col < rows[row].size(); ++col) {
      const bool inside = row >= top && row <= bottom && col >= left && col <= right;
      if (!inside && rows[row][col] != L' ') fault("text outside the frame", row, col);
    }
  }
  return faults;
}

// One tmux server of its own per test, so tests can run side by side. The
// pane's shell runs keyhold, then reports its exit status and whether the
// terminal's modes came back as they were.
class TerminalPane {
  static inline int panes = 0;

 public:
  // `environment` is put before the command (e.g. "TERM=x"), `redirection`
  // after it (e.g. "< /dev/null").
  // `afterExit` runs in the pane's shell once keyhold has ended, before the
  // status line.
  TerminalPane(const fs::path& dir, int rows, int cols, const std::string& environment = "",
               const std::string& redirection = "", const std::string& afterExit = "")
      : socket_("keyhold-test-" + std::to_string(::getpid()) + "-" + std::to_string(++panes)), cols_(cols) {
    const std::string script = "cd '" + dir.string() + "' && before=$(stty -g); LANG=C.UTF-8 " + environment +
                               " sh -c 'echo $$ > keyhold.pid; exec \"$0\" " + redirection + "' '" +
                               testing_support::keyholdBinary() +
                               "'; status=$?; after=$(stty -g); "
                               "[ \"$before\" = \"$after\" ] && modes=same || modes=changed; " + afterExit +
                               "echo \"EXIT=$status MODES=$modes\"; sleep 600";
    const auto started = tmux({"-f", "/dev/null", "new-session", "-d", "-s", "main", "-x", std::to_string(cols), "-y",
                               std::to_string(rows), script});
    if (started.status != 0) throw std::runtime_error("tmux did not start: " + started.err);
  }
  // The server leaves its socket file behind, one more in /tmp per test run.
  ~TerminalPane() {
    std::string socketPath = tmux({"display-message", "-p", "-t", "main", "#{socket_path}"}).out;
    tmux({"kill-server"});
    while (!socketPath.empty() && socketPath.back() == '\n') socketPath.pop_back();
    std::error_code ignored;
    if (!socketPath.empty()) fs::remove(socketPath, ignored);
  }

  void keys(const std::vector<std::string>& keys) {
    std::vector<std::string> args = {"send-keys", "-t", "main"};
    args.insert(args.end(), keys.begin(), keys.end());
    tmux(args);
  }
  void type(const std::string& text) { tmux({"send-keys", "-t", "main", "-l", text}); }

  std::string screen() { return tmux({"capture-pane", "-p", "-t", "main"}).out; }

  // As a user dragging the window's edge would.
  void resize(int rows, int cols) {
    cols_ = cols;
    tmux({"resize-window", "-t", "main", "-x", std::to_string(cols), "-y", std::to_string(rows)});
  }

  // Waits until the pane shows every one of `texts` and its one box is whole
  // with nothing drawn across or outside it. False, with the last screen and
  // what is wrong with it kept for the message, when that never happens.
  bool waitForFrame(const std::vector<std::string>& texts) {
    for (int i = 0; i < 200; ++i) {
      last_ = screen();
      faults_ = frameFaults(last_, cols_);
      for (const std::string& text : texts) {
        if (last_.find(text) == std::string::npos) faults_ += "missing: " + text + "\n";
      }
      if (faults_.empty()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string report() const { return faults_ + last_; }

  // Waits until the pane shows `text`; the screen as last seen otherwise.
  bool waitFor(const std::string& text) {
    for (int i = 0; i < 200; ++i) {
      last_ = screen();
      if (last_.find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  const std::string& lastScreen() const { return last_; }

  bool alternateScreenOn() { return tmux({"display-message", "-p", "-t", "main", "#{alternate_on}"}).out == "1\n"; }

 private:
  testing_support::RunResult tmux(std::vector<std::string> args) {
    args.insert(args.begin(), {"tmux", "-u", "-L", socket_});
    return runProgram(args);
  }

  std::string socket_;
  int cols_;
  std::string last_;
  std::string faults_;
};

#define EXPECT_SHOWN(pane, text) EXPECT_TRUE((pane).waitFor(text)) << "waiting for: " << (text) << "\n" << (pane).lastScreen()
#define ASSERT_FRAME(pane, ...) ASSERT_TRUE((pane).waitForFrame(__VA_ARGS__)) << (pane).report()

TEST(WizardInATerminal, PortugueseChooserAndMenuShowTheirLettersAndEscRestoresTheTerminal) {
  ScratchDir dir;
  TerminalPane pane(dir.path(), 30, 100);
  EXPECT_SHOWN(pane, "[ English ]  [ Español ]  [ Português ]");
  EXPECT_SHOWN(pane, "Choose language (ESC = default English)");
  EXPECT_TRUE(pane.alternateScreenOn());
  pane.keys({"Down", "Down", "Enter"});
  EXPECT_SHOWN(pane, "[ Listar grupos de chaves ]");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, " Keyhold - Adicionar ");
  pane.keys({"Tab", "Enter"});  // OK with an empty directory: refused
  EXPECT_SHOWN(pane, "Diretrio invalido:");
  pane.keys({"Enter", "Escape"});
  EXPECT_SHOWN(pane, "EXIT=0 MODES=same");
  EXPECT_FALSE(pane.alternateScreenOn());
  EXPECT_FALSE(fs::exists("vault.khv"));
}

TEST(WizardInATerminal, AddBrowseExtractAndReloadOnTheirScreens) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/keymat.bin", std::string(32, '\x11'));
  writeFile("keys/kyber.prv", std::string(2400, '\x22'));
  TerminalPane pane(dir.path(), 30, 100);
  EXPECT_SHOWN(pane, "[ English ]");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, "[ List key groups ]");

  // Add: the 32-byte .bin is asked on a screen of its own.
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, " Keyhold - Add ");
  pane.type("keys");
  pane.keys({"Tab", "Enter"});
  EXPECT_SHOWN(pane, "File keymat.bin has 32 bytes. Could be shared_secret or symmetric key.");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, "Directory added to vault.");
  EXPECT_SHOWN(pane, "[Keyhold] Total bytes armazenados: 2432");
  EXPECT_NE(readFile("vault.khv").find("smart_summary=UnknownTool|ML-KEM-1024|shared_secret|-\n"), std::string::npos);

  // Browse: one row, its details, then the whole group extracted twice.
  pane.keys({"Enter", "Tab", "Enter"});
  EXPECT_SHOWN(pane, "│   1   keys                           ");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, "- keymat.bin  (32 bytes)  [UnknownTool|ML-KEM-1024|shared_secret|-]");
  pane.keys({"Enter", "e", "Enter", "Enter"});
  EXPECT_SHOWN(pane, "Success: 2/2");
  EXPECT_SHOWN(pane, "[OK] restore/kyber.prv (2400 bytes)");
  pane.keys({"Enter", "e", "Enter", "Enter"});
  EXPECT_SHOWN(pane, "[OK] restore/keymat_1.bin (32 bytes)");
  EXPECT_EQ(readFile("restore/kyber_1.prv"), std::string(2400, '\x22'));

  // The extract-file flow: a name not stored, then one that is.
  pane.keys({"Enter", "Escape"});
  EXPECT_SHOWN(pane, "[ Extract file ]");
  pane.keys({"Tab", "Tab", "Enter"});
  EXPECT_SHOWN(pane, "File name:");
  pane.type("Kyber.prv");
  pane.keys({"Tab", "Enter", "Enter", "Enter"});
  EXPECT_SHOWN(pane, "File not found in vault:");
  EXPECT_SHOWN(pane, "Kyber.prv");
  pane.keys({"Enter", "Tab", "Tab", "Enter"});
  EXPECT_SHOWN(pane, "File name:");
  pane.type("kyber.prv");
  pane.keys({"Tab", "Enter", "Enter", "Enter"});
  EXPECT_SHOWN(pane, "Extraido para:");
  EXPECT_SHOWN(pane, "restore/kyber_2.prv");

  // Reload after the vault is gone ends the browser with the index's text.
  pane.keys({"Enter", "Tab", "Enter"});
  EXPECT_SHOWN(pane, "Keyhold - Groups");
  fs::remove("vault.khv");
  pane.keys({"r"});
  EXPECT_SHOWN(pane, "Vault vazio ou inexistente.");
  pane.keys({"Enter", "Escape"});
  EXPECT_SHOWN(pane, "EXIT=0 MODES=same");
}

TEST(WizardInATerminal, SigtermRestoresTheTerminalAndEndsWithItsStatus) {
  ScratchDir dir;
  TerminalPane pane(dir.path(), 30, 100);
  EXPECT_SHOWN(pane, "Language / Idioma");
  const pid_t pid = static_cast<pid_t>(std::stol(readFile("keyhold.pid")));
  ASSERT_EQ(::kill(pid, SIGTERM), 0);
  EXPECT_SHOWN(pane, "EXIT=143 MODES=same");
  EXPECT_FALSE(pane.alternateScreenOn());
}

struct LanguageRun {
  const char* name;
  std::vector<std::string> chooserKeys;  // with Left and Right, never Tab
  idioms::Lang lang;
};

void PrintTo(const LanguageRun& run, std::ostream* os) { *os << run.name; }

class WizardEveryLanguage : public ::testing::TestWithParam<LanguageRun> {
 protected:
  void TearDown() override { setCurrentLang(idioms::Lang::English); }
};

// Every screen of the wizard at 80 x 24: the frame whole and nothing across
// it, every button whole; keys people press (Left/Right, Home/End, Delete,
// Alt); a UTF-8 directory typed, imported, browsed and extracted.
TEST_P(WizardEveryLanguage, EveryScreenStaysInsideItsFrameAndTakesWhatPeopleType) {
  const LanguageRun& run = GetParam();
  setCurrentLang(run.lang);
  const auto text = [](const char* key) { return shown(tr(key)); };
  const std::string longName = "a-rather-long-key-file-name-for-the-description-prompt-title.bin";
  ScratchDir dir;
  fs::create_directories("chaves/produ\xC3\xA7\xC3\xA3o");
  writeFile("chaves/produ\xC3\xA7\xC3\xA3o/" + longName, std::string(32, '\x07'));
  writeFile("chaves/produ\xC3\xA7\xC3\xA3o/kyber.prv", std::string(2400, '\x22'));
  TerminalPane pane(dir.path(), 24, 80);

  ASSERT_FRAME(pane, {"[ English ]  [ Espa\xC3\xB1ol ]  [ Portugu\xC3\xAAs ]", "Choose language (ESC = default English)"});
  pane.keys(run.chooserKeys);
  const std::vector<std::string> menu = {"[ Add keys (scan dir) ]", "[ " + text("MENU_LIST_GROUPS") + " ]",
                                         "[ Extract file ]", "[ Quit ]", " Keyhold - Wizard "};
  ASSERT_FRAME(pane, menu);

  // Add: Right then Left come back to the first button. In the field, Alt+x
  // neither cancels nor types; Home, End, Left, Delete and Backspace edit.
  pane.keys({"Right", "Left", "Enter"});
  ASSERT_FRAME(pane, {" " + text("KEYHOLD_TITLE_ADD") + " ", "[ OK ]  [ Cancel ]"});
  pane.type("haves/produ\xC3\xA7\xC3\xA3oZ");
  pane.keys({"M-x"});
  pane.keys({"Home"});
  pane.type("c");
  pane.keys({"End", "BSpace", "Left", "Left", "Left"});
  pane.type("Q");
  pane.keys({"Left", "DC"});
  ASSERT_FRAME(pane, {"[chaves/produ\xC3\xA7\xC3\xA3o" + std::string(25, ' ') + "]"});
  pane.keys({"Tab", "Enter"});

  // The 32-byte question (its hint wraps where it is too long), Skip with
  // Right, then the description prompt, whose title is cut.
  ASSERT_FRAME(pane, {"[ " + text("OPT_32_SHARED_SECRET") + " ]", "[ " + text("OPT_32_SYMMETRIC_KEY") + " ]",
                      "[ " + text("OPT_SKIP") + " ]", " Keyhold SMART "});
  pane.keys({"Right", "Right", "Enter"});
  ASSERT_FRAME(pane, {" Keyhold SMART - a-rather-long-key-file-name", "\xE2\x80\xA6 "});
  pane.type("descri\xC3\xA7\xC3\xA3o");
  pane.keys({"Tab", "Enter"});
  ASSERT_FRAME(pane, {text("MSG_ADDED_DIR_OK"), "ENTER/ESC to close"});

  // The browser: its long title cut inside the frame, the UTF-8 origin.
  pane.keys({"Enter"});
  ASSERT_FRAME(pane, menu);
  pane.keys({"Right", "Enter"});
  ASSERT_FRAME(pane, {" Keyhold - Groups (UP/DOWN", "\xE2\x80\xA6 ", "produ\xC3\xA7\xC3\xA3o   "});
  pane.keys({"Enter"});
  ASSERT_FRAME(pane, {" " + text("KEYHOLD_TITLE_GROUP_DETAILS") + " ", "Origin: chaves/produ\xC3\xA7\xC3\xA3o"});
  pane.keys({"Enter"});
  ASSERT_FRAME(pane, {" Keyhold - Groups (UP/DOWN"});
  pane.keys({"e"});
  ASSERT_FRAME(pane, {" " + text("KEYHOLD_TITLE_EXTRACT_GROUP") + " ", "[restore ", "[ OK ]  [ Cancel ]"});
  pane.keys({"Enter", "Enter"});
  ASSERT_FRAME(pane, {"Success: 2/2", "[OK] restore/kyber.prv (2400 bytes)"});
  pane.keys({"Enter"});
  ASSERT_FRAME(pane, {" Keyhold - Groups (UP/DOWN"});
  pane.keys({"Escape"});
  ASSERT_FRAME(pane, menu);

  // Extract file: Left twice from the first button wraps round to it.
  pane.keys({"Left", "Left", "Enter"});
  ASSERT_FRAME(pane, {" " + text("KEYHOLD_TITLE_EXTRACT") + " ", "[ OK ]  [ Cancel ]"});
  pane.type(longName);
  pane.keys({"Tab", "Enter"});
  ASSERT_FRAME(pane, {"[restore "});
  pane.keys({"Enter", "Enter"});
  ASSERT_FRAME(pane, {"Extraido para:", "restore/a-rather-long-key-file-name-for-the-description-prompt-title_...", "(32 bytes)"});
  pane.keys({"Enter"});
  ASSERT_FRAME(pane, menu);
  pane.keys({"Escape"});
  EXPECT_SHOWN(pane, "EXIT=0 MODES=same");

  // The typed bytes, exactly, in the vault; the file came back twice.
  const std::string vault = readFile("vault.khv");
  EXPECT_NE(vault.find("origin=chaves/produ\xC3\xA7\xC3\xA3o\n"), std::string::npos);
  EXPECT_NE(vault.find("|descri\xC3\xA7\xC3\xA3o|"), std::string::npos);
  EXPECT_EQ(readFile("restore/a-rather-long-key-file-name-for-the-description-prompt-title_1.bin"),
            std::string(32, '\x07'));
}

// The line of a captured screen that holds `text`, empty when none does.
std::string lineWith(const std::string& screen, const std::string& text) {
  std::istringstream lines(screen);
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) != std::string::npos) return line;
  }
  return "";
}

// A 14-file import's details and extraction report are longer than the box
// at 80 x 24: both scroll to their last file, and marks beside the first and
// last lines shown ("^" and "v" before the right border) say what is hidden.
TEST_P(WizardEveryLanguage, LongDetailsAndReportScrollToTheirLastFile) {
  const LanguageRun& run = GetParam();
  setCurrentLang(run.lang);
  const auto text = [](const char* key) { return shown(tr(key)); };
  const std::string above = "^\xE2\x94\x82";  // the mark, then the right border
  const std::string below = "v\xE2\x94\x82";
  ScratchDir dir;
  fs::create_directory("keys");
  for (int i = 1; i <= 14; ++i) {
    const std::string name = (i < 10 ? "file-0" : "file-") + std::to_string(i) + ".key";
    writeFile("keys/" + name, "key bytes of " + name);  // 24 bytes
  }
  const auto added = testing_support::runKeyhold({"add", "keys"});
  ASSERT_EQ(added.status, 0) << added.err;
  // The files in the order the import stored them, which the directory's gave.
  std::vector<std::string> stored;
  std::istringstream vault(readFile("vault.khv"));
  for (std::string line; std::getline(vault, line);) {
    if (line.rfind("file=", 0) == 0) stored.push_back(line.substr(5));
  }
  ASSERT_EQ(stored.size(), 14u);
  const auto detailsLine = [&stored](int i) { return "- " + stored[static_cast<std::size_t>(i)] + "  (24 bytes)"; };
  const auto reportLine = [&stored](int i) {
    return "[OK] restore/" + stored[static_cast<std::size_t>(i)] + " (24 bytes)";
  };

  TerminalPane pane(dir.path(), 24, 80);
  ASSERT_FRAME(pane, {"Choose language (ESC = default English)"});
  pane.keys(run.chooserKeys);
  ASSERT_FRAME(pane, {" Keyhold - Wizard "});
  pane.keys({"Right", "Enter"});
  ASSERT_FRAME(pane, {" Keyhold - Groups (UP/DOWN", "1   keys "});

  // Details: 19 lines, the first 15 shown (ten files); the rest below the mark.
  pane.keys({"Enter"});
  const std::string details = " " + text("KEYHOLD_TITLE_GROUP_DETAILS") + " ";
  ASSERT_FRAME(pane, {details, "Import: 1", "Files: 14   Total bytes: 336", detailsLine(9)});
  EXPECT_EQ(pane.lastScreen().find(stored[10]), std::string::npos) << pane.lastScreen();
  EXPECT_NE(lineWith(pane.lastScreen(), detailsLine(9)).find(below), std::string::npos) << pane.lastScreen();
  EXPECT_EQ(lineWith(pane.lastScreen(), "Import: 1").find(above), std::string::npos) << pane.lastScreen();
  pane.keys({"PageDown"});
  ASSERT_FRAME(pane, {details, detailsLine(13), "ENTER/ESC to close"});
  // The last 15 lines: the blank line after the counts, then every file.
  EXPECT_EQ(pane.lastScreen().find("Files: 14"), std::string::npos) << pane.lastScreen();
  EXPECT_EQ(lineWith(pane.lastScreen(), above), "  \xE2\x94\x82" + std::string(73, ' ') + above)
      << pane.lastScreen();
  EXPECT_EQ(lineWith(pane.lastScreen(), detailsLine(13)).find(below), std::string::npos) << pane.lastScreen();
  pane.keys({"Up"});
  ASSERT_FRAME(pane, {"Files: 14", detailsLine(12)});
  EXPECT_EQ(pane.lastScreen().find(stored[13]), std::string::npos) << pane.lastScreen();
  EXPECT_NE(lineWith(pane.lastScreen(), "Files: 14").find(above), std::string::npos) << pane.lastScreen();
  EXPECT_NE(lineWith(pane.lastScreen(), detailsLine(12)).find(below), std::string::npos) << pane.lastScreen();
  pane.keys({"Home"});
  ASSERT_FRAME(pane, {"Import: 1", detailsLine(9)});
  EXPECT_EQ(pane.lastScreen().find(stored[10]), std::string::npos) << pane.lastScreen();

  // The extraction report: every file's line, the last one after End.
  pane.keys({"Enter"});
  ASSERT_FRAME(pane, {" Keyhold - Groups (UP/DOWN"});
  pane.keys({"e"});
  ASSERT_FRAME(pane, {" " + text("KEYHOLD_TITLE_EXTRACT_GROUP") + " ", "[restore "});
  pane.keys({"Enter", "Enter"});
  ASSERT_FRAME(pane, {"Success: 14/14", reportLine(9)});
  EXPECT_EQ(pane.lastScreen().find(stored[10]), std::string::npos) << pane.lastScreen();
  EXPECT_NE(lineWith(pane.lastScreen(), reportLine(9)).find(below), std::string::npos) << pane.lastScreen();
  pane.keys({"End"});
  ASSERT_FRAME(pane, {reportLine(13)});
  EXPECT_EQ(pane.lastScreen().find("Group extracted to:"), std::string::npos) << pane.lastScreen();
  pane.keys({"Enter", "Escape"});
  ASSERT_FRAME(pane, {" Keyhold - Wizard "});
  pane.keys({"Escape"});
  EXPECT_SHOWN(pane, "EXIT=0 MODES=same");
  EXPECT_EQ(readFile("restore/" + stored[13]), "key bytes of " + stored[13]);
}

INSTANTIATE_TEST_SUITE_P(
    At80x24, WizardEveryLanguage,
    ::testing::Values(LanguageRun{"English", {"Enter"}, idioms::Lang::English},
                      LanguageRun{"Spanish", {"Right", "Enter"}, idioms::Lang::Spanish},
                      LanguageRun{"Portuguese", {"Left", "Enter"}, idioms::Lang::Portuguese}),
    [](const ::testing::TestParamInfo<LanguageRun>& info) { return std::string(info.param.name); });

// Too small: one centred line, keys other than Esc wait; the screen comes
// back whole when the terminal grows, and Esc works all along.
TEST(WizardInATerminal, TooSmallTerminalWaitsAndTheScreenComesBackOnResize) {
  ScratchDir dir;
  TerminalPane pane(dir.path(), 10, 40);
  EXPECT_SHOWN(pane, "Too small: needs 12 rows");
  pane.keys({"Enter"});  // would choose English
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  pane.resize(24, 80);
  ASSERT_FRAME(pane, {"[ English ]  [ Espa\xC3\xB1ol ]  [ Portugu\xC3\xAAs ]"});
  pane.keys({"Down", "Down", "Enter"});
  const std::vector<std::string> menu = {"[ Listar grupos de chaves ]", "[ Quit ]", " Keyhold - Wizard "};
  ASSERT_FRAME(pane, menu);

  pane.keys({"Enter"});
  ASSERT_FRAME(pane, {" Keyhold - Adicionar "});
  pane.resize(15, 60);
  EXPECT_SHOWN(pane, "Terminal too small (60x15): needs at least 68 columns");
  pane.type("abc");  // waits: nothing is typed into a field the user cannot see
  pane.keys({"Escape"});
  ASSERT_FRAME(pane, menu);  // the menu fits at 60 x 15, on two rows
  EXPECT_NE(pane.lastScreen().find("[ Add keys (scan dir) ]  [ Listar grupos de chaves ]\xE2\x94\x82\n"),
            std::string::npos);

  pane.resize(24, 80);
  ASSERT_FRAME(pane, menu);
  pane.keys({"Enter"});
  ASSERT_FRAME(pane, {" Keyhold - Adicionar ", "[" + std::string(40, ' ') + "]"});
  pane.keys({"Escape"});
  ASSERT_FRAME(pane, menu);
  pane.keys({"Escape"});
  EXPECT_SHOWN(pane, "EXIT=0 MODES=same");
  EXPECT_FALSE(fs::exists("vault.khv"));
}

// Without a terminal on standard input the wizard refuses at once, before
// touching the terminal its output still is; an unknown terminal type is
// one line too.
TEST(WizardInATerminal, RefusesWithOneLineWhenItCannotDriveTheTerminal) {
  ScratchDir dir;
  {
    TerminalPane pane(dir.path(), 24, 80, "", "< /dev/null");
    EXPECT_SHOWN(pane, "EXIT=1 MODES=same");
    EXPECT_NE(pane.lastScreen().find("Erro: o assistente precisa de um terminal na entrada e na saida padrao.\nEXIT=1"),
              std::string::npos)
        << pane.lastScreen();
    EXPECT_FALSE(pane.alternateScreenOn());
  }
  TerminalPane pane(dir.path(), 24, 80, "TERM=no-such-terminal");
  EXPECT_SHOWN(pane, "Erro: nao foi possivel abrir o terminal em tela cheia (TERM=no-such-terminal)\nEXIT=1 MODES=same");
}

// An encrypted vault's passphrase is asked on a masked screen: what is
// typed shows as stars, and the file comes back.
TEST(WizardInATerminal, AsksAnEncryptedVaultsPassphraseOnAMaskedScreen) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/kyber.prv", std::string(2400, '\x33'));
  writeFile("pass", "tres tristes tigres\n");
  const std::string withFile = "KEYHOLD_PASSPHRASE_FILE=" + (dir.path() / "pass").string();
  ASSERT_EQ(testing_support::runProgram({"env", withFile, testing_support::keyholdBinary(), "init", "--encrypt"}).status, 0);
  ASSERT_EQ(testing_support::runProgram({"env", withFile, testing_support::keyholdBinary(), "add", "keys"}).status, 0);

  TerminalPane pane(dir.path(), 24, 80, "KEYHOLD_PASSPHRASE_FILE=");
  EXPECT_SHOWN(pane, "[ English ]");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, "[ Extract file ]");
  pane.keys({"Tab", "Tab", "Enter"});
  EXPECT_SHOWN(pane, "File name:");
  pane.type("kyber.prv");
  pane.keys({"Tab", "Enter", "Enter", "Enter"});
  EXPECT_SHOWN(pane, "Passphrase:");
  pane.type("tres tristes tigres");
  EXPECT_SHOWN(pane, "*******************");
  EXPECT_EQ(pane.lastScreen().find("tristes"), std::string::npos);
  pane.keys({"Enter", "Enter"});
  EXPECT_SHOWN(pane, "Extraido para:");
  EXPECT_EQ(readFile("restore/kyber.prv"), std::string(2400, '\x33'));

  // A wrong one restores nothing and says so.
  pane.keys({"Enter", "Tab", "Tab", "Enter"});
  EXPECT_SHOWN(pane, "File name:");
  pane.type("kyber.prv");
  pane.keys({"Tab", "Enter", "Enter", "Enter"});
  EXPECT_SHOWN(pane, "Passphrase:");
  pane.type("wrong");
  pane.keys({"Enter", "Enter"});
  EXPECT_SHOWN(pane, "Senha incorreta para vault.khv.");
  EXPECT_FALSE(fs::exists("restore/kyber_1.prv"));
  pane.keys({"Enter", "Escape"});
  EXPECT_SHOWN(pane, "EXIT=0 MODES=same");
}

// The browser counts an encrypted import in the bytes of its keys, not of
// their seals, without asking for the passphrase.
TEST(WizardInATerminal, BrowsesAnEncryptedImportInItsKeysBytes) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/a.key", std::string(32, '\x01'));
  writeFile("keys/b.key", std::string(32, '\x02'));
  writeFile("pass", "tres tristes tigres\n");
  const std::string withFile = "KEYHOLD_PASSPHRASE_FILE=" + (dir.path() / "pass").string();
  ASSERT_EQ(testing_support::runProgram({"env", withFile, testing_support::keyholdBinary(), "init", "--encrypt"}).status, 0);
  ASSERT_EQ(testing_support::runProgram({"env", withFile, testing_support::keyholdBinary(), "add", "keys"}).status, 0);

  TerminalPane pane(dir.path(), 24, 80, "KEYHOLD_PASSPHRASE_FILE=");
  EXPECT_SHOWN(pane, "[ English ]");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, "[ List key groups ]");
  pane.keys({"Right", "Enter"});
  EXPECT_SHOWN(pane, " 2      64        ");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, "Files: 2   Total bytes: 64");
  EXPECT_SHOWN(pane, "- a.key  (32 bytes)");
  EXPECT_SHOWN(pane, "- b.key  (32 bytes)");
  pane.keys({"Enter", "Escape", "Escape"});
  EXPECT_SHOWN(pane, "EXIT=0 MODES=same");
}

// What the terminal still holds for whoever reads it next (the shell),
// read without waiting for a line's end.
const std::string kReadLeftOver =
    "stty -icanon min 0 time 3; left=$(dd bs=256 count=1 2>/dev/null); stty icanon; echo \"LEFT=[$left]\"; ";

// A passphrase half typed when a signal ends keyhold: the terminal gets its
// echo back, and the typed bytes are gone, not left for the shell to run.
TEST(PassphraseInATerminal, ASignalThatEndsThePromptLeavesNothingTyped) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/kyber.prv", std::string(100, '\x33'));
  writeFile("pass", "tres tristes tigres\n");
  ASSERT_EQ(testing_support::runProgram({"env", "KEYHOLD_PASSPHRASE_FILE=" + (dir.path() / "pass").string(),
                                         testing_support::keyholdBinary(), "init", "--encrypt"})
                .status,
            0);
  const std::string vault = readFile("vault.khv");
  for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM}) {
    SCOPED_TRACE(strsignal(signalNumber));
    TerminalPane pane(dir.path(), 24, 80, "KEYHOLD_PASSPHRASE_FILE=", "add keys", kReadLeftOver);
    EXPECT_SHOWN(pane, "Senha:");
    pane.type("my-secret-pa");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the terminal has the bytes
    const pid_t pid = static_cast<pid_t>(std::stol(readFile("keyhold.pid")));
    ASSERT_EQ(::kill(pid, signalNumber), 0);
    EXPECT_SHOWN(pane, "EXIT=" + std::to_string(128 + signalNumber) + " MODES=same");
    EXPECT_NE(pane.lastScreen().find("LEFT=[]"), std::string::npos) << pane.lastScreen();
    EXPECT_EQ(readFile("vault.khv"), vault);
  }
}

// The wizard's masked passphrase screen, the same.
TEST(PassphraseInATerminal, ASignalAtTheWizardsPassphraseScreenLeavesNothingTyped) {
  ScratchDir dir;
  fs::create_directory("keys");
  writeFile("keys/kyber.prv", std::string(100, '\x33'));
  writeFile("pass", "tres tristes tigres\n");
  const std::string withFile = "KEYHOLD_PASSPHRASE_FILE=" + (dir.path() / "pass").string();
  ASSERT_EQ(testing_support::runProgram({"env", withFile, testing_support::keyholdBinary(), "init", "--encrypt"}).status, 0);
  ASSERT_EQ(testing_support::runProgram({"env", withFile, testing_support::keyholdBinary(), "add", "keys"}).status, 0);
  TerminalPane pane(dir.path(), 24, 80, "KEYHOLD_PASSPHRASE_FILE=", "", kReadLeftOver);
  EXPECT_SHOWN(pane, "[ English ]");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, "[ Extract file ]");
  pane.keys({"Tab", "Tab", "Enter"});
  EXPECT_SHOWN(pane, "File name:");
  pane.type("kyber.prv");
  pane.keys({"Tab", "Enter", "Enter", "Enter"});
  EXPECT_SHOWN(pane, "Passphrase:");
  pane.type("tres tris");
  EXPECT_SHOWN(pane, "*********");
  const pid_t pid = static_cast<pid_t>(std::stol(readFile("keyhold.pid")));
  ASSERT_EQ(::kill(pid, SIGUSR1), 0);
  EXPECT_SHOWN(pane, "EXIT=" + std::to_string(128 + SIGUSR1) + " MODES=same");
  EXPECT_NE(pane.lastScreen().find("LEFT=[]"), std::string::npos) << pane.lastScreen();
  EXPECT_FALSE(pane.alternateScreenOn());
}

// KEYHOLD_VAULT: the wizard adds to, browses and extracts from the vault it
// names; what it restores still goes under the current directory.
TEST(WizardInATerminal, UsesTheVaultNamedByKeyholdVault) {
  ScratchDir dir;
  fs::create_directory("keys");
  fs::create_directory("v");
  writeFile("keys/kyber.prv", std::string(2400, '\x22'));
  const std::string decoy = fixtures::blockHead("2020-01-01 00:00:00", "decoy") +
                            fixtures::entry("kyber.prv", "decoy bytes") + fixtures::kBlockEnd;
  writeFile("vault.khv", decoy);
  TerminalPane pane(dir.path(), 30, 100, "KEYHOLD_VAULT=v/w.khv");
  EXPECT_SHOWN(pane, "[ English ]");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, "[ List key groups ]");
  pane.keys({"Enter"});
  EXPECT_SHOWN(pane, " Keyhold - Add ");
  pane.type("keys");
  pane.keys({"Tab", "Enter"});
  EXPECT_SHOWN(pane, "Directory added to vault.");
  EXPECT_NE(readFile("v/w.khv").find("origin=keys\n"), std::string::npos);

  pane.keys({"Enter", "Tab", "Enter"});
  EXPECT_SHOWN(pane, "│   1   keys                           ");
  EXPECT_EQ(pane.lastScreen().find("decoy"), std::string::npos) << pane.lastScreen();
  pane.keys({"Escape"});
  EXPECT_SHOWN(pane, "[ Extract file ]");
  pane.keys({"Tab", "Tab", "Enter"});
  EXPECT_SHOWN(pane, "File name:");
  pane.type("kyber.prv");
  pane.keys({"Tab", "Enter", "Enter", "Enter"});
  EXPECT_SHOWN(pane, "Extraido para:");
  pane.keys({"Enter", "Escape"});
  EXPECT_SHOWN(pane, "EXIT=0 MODES=same");
  EXPECT_EQ(readFile("restore/kyber.prv"), std::string(2400, '\x22'));
  EXPECT_EQ(readFile("vault.khv"), decoy);
}

}  // namespace
