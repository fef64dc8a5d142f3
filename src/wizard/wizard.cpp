#include "wizard/wizard.hpp"

#include <unistd.h>

#include <exception>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

#include "i18n/translate.hpp"
#include "tui/dialogs.hpp"
#include "tui/form.hpp"
#include "wizard/add_directory_flow.hpp"
#include "wizard/extract_file_flow.hpp"
#include "wizard/group_browser.hpp"
#include "wizard/language_chooser.hpp"
#include "vault/commit_signals.hpp"
#include "wizard/terminal_signals.hpp"

namespace {

enum MenuChoice { kAdd = 0, kGroups = 1, kExtract = 2, kQuit = 3 };

void runAddFlow(zadizi::App& app) {
  std::string directory;
  if (zadizi::tuiPrompt(app, tr("KEYHOLD_TITLE_ADD"), tr("PROMPT_DIRECTORY"), directory, 512, "")) {
    tuiAddDirectory(app, directory);
  }
}

// A failure inside a flow (an unreadable file during an import, a full
// disk) ends that flow, not the wizard.
void runFlow(zadizi::App& app, const std::string& title, const std::function<void()>& flow) {
  try {
    flow();
  } catch (const commit_signals::ImportInterrupted&) {
    throw;  // a signal ends the wizard once the import is rolled back
  } catch (const std::exception& error) {
    zadizi::tuiMessageBox(app, title, error.what());
  }
}

}  // namespace

namespace wizard {

std::vector<std::string> mainMenuLabels() {
  // Only the groups button speaks the chosen language.
  return {"Add keys (scan dir)", tr("MENU_LIST_GROUPS"), "Extract file", "Quit"};
}

}  // namespace wizard

int runWizardSession(zadizi::App& app) {
  setCurrentLang(tuiSelectLanguage(app));

  for (;;) {
    // Built anew on every pass, so the focus starts on the first button.
    int choice = -1;
    zadizi::Form menu(app);
    menu.title = tr("KEYHOLD_TITLE") + " - Wizard";
    menu.hint = "TAB: next | ENTER: activate | ESC: exit";
    const std::vector<std::string> labels = wizard::mainMenuLabels();
    for (int i = 0; i < static_cast<int>(labels.size()); ++i) {
      menu.buttons.push_back({labels[static_cast<std::size_t>(i)], [&choice, i] { choice = i; }});
    }
    if (menu.run() == -1 || choice == kQuit) break;

    switch (choice) {
      case kAdd:
        runFlow(app, tr("KEYHOLD_TITLE_ADD_DIR"), [&app] { runAddFlow(app); });
        break;
      case kGroups:
        runFlow(app, tr("KEYHOLD_TITLE_LIST"), [&app] { tuiBrowseGroups(app); });
        break;
      case kExtract:
        runFlow(app, tr("KEYHOLD_TITLE_EXTRACT"), [&app] { tuiExtractFile(app); });
        break;
      default:
        break;
    }
  }
  return 0;
}

int runWizard() {
  // Curses would write its screens into a file or a pipe and wait for keys
  // that never come: without a terminal both ways there is nothing to run.
  if (::isatty(STDIN_FILENO) == 0 || ::isatty(STDOUT_FILENO) == 0) {
    std::cerr << "Erro: o assistente precisa de um terminal na entrada e na saida padrao.\n";
    return 1;
  }
  wizard::TerminalSignalGuard signals;  // before curses starts: see its header
  zadizi::App app;
  signals.learnCursesExit();
  const int status = runWizardSession(app);
  app.shutdown();
  return status;
}
