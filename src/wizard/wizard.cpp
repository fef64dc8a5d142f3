#include "wizard/wizard.hpp"

#include <exception>
#include <functional>
#include <string>

#include "i18n/translate.hpp"
#include "tui/dialogs.hpp"
#include "tui/form.hpp"
#include "wizard/add_directory_flow.hpp"
#include "wizard/extract_file_flow.hpp"
#include "wizard/group_browser.hpp"
#include "wizard/language_chooser.hpp"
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
  } catch (const std::exception& error) {
    zadizi::tuiMessageBox(app, title, error.what());
  }
}

}  // namespace

int runWizardSession(zadizi::App& app) {
  setCurrentLang(tuiSelectLanguage(app));

  for (;;) {
    // Built anew on every pass, so the focus starts on the first button.
    int choice = -1;
    zadizi::Form menu(app);
    menu.title = tr("KEYHOLD_TITLE") + " - Wizard";
    menu.hint = "TAB: next | ENTER: activate | ESC: exit";
    menu.buttons.push_back({"Add keys (scan dir)", [&choice] { choice = kAdd; }});
    menu.buttons.push_back({tr("MENU_LIST_GROUPS"), [&choice] { choice = kGroups; }});
    menu.buttons.push_back({"Extract file", [&choice] { choice = kExtract; }});
    menu.buttons.push_back({"Quit", [&choice] { choice = kQuit; }});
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
  wizard::TerminalSignalGuard signals;  // before curses starts: see its header
  zadizi::App app;
  signals.learnCursesExit();
  const int status = runWizardSession(app);
  app.shutdown();
  return status;
}
