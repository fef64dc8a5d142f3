// The wizard end to end, in a real terminal: the built binary runs inside a
// tmux pane of fixed size, keys are sent to it and the pane is read back.

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

// One tmux server of its own per test, so tests can run side by side. The
// pane's shell runs keyhold, then reports its exit status and whether the
// terminal's modes came back as they were.
class TerminalPane {
  static inline int panes = 0;

 public:
  TerminalPane(const fs::path& dir, int rows, int cols)
      : socket_("keyhold-test-" + std::to_string(::getpid()) + "-" + std::to_string(++panes)) {
    const std::string script = "cd '" + dir.string() +
                               "' && before=$(stty -g); LANG=C.UTF-8 sh -c 'echo $$ > keyhold.pid; exec \"$0\"' '" +
                               testing_support::keyholdBinary() +
                               "'; status=$?; after=$(stty -g); "
                               "[ \"$before\" = \"$after\" ] && modes=same || modes=changed; "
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
  std::string last_;
};

#define EXPECT_SHOWN(pane, text) EXPECT_TRUE((pane).waitFor(text)) << "waiting for: " << (text) << "\n" << (pane).lastScreen()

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
  EXPECT_SHOWN(pane, "│ keys                           ");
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

}  // namespace
