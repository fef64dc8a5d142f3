#include "wizard/add_directory_flow.hpp"

#include <sstream>

#include "i18n/translate.hpp"
#include "tui/dialogs.hpp"
#include "vault/directory_import.hpp"
#include "wizard/smart_question_screens.hpp"

namespace wizard {

std::string addedDirectoryText(const std::string& summary) {
  return tr("MSG_ADDED_DIR_OK") + "\n\n" + summary;
}

}  // namespace wizard

void tuiAddDirectory(zadizi::App& app, const std::string& directory) {
  // Nothing may reach the terminal under the curses screen: the import's
  // summary and refusals are collected here and shown in the box.
  std::ostringstream summary;
  std::ostringstream refusal;
  wizard::ScreenQuestioner questioner(app);
  importDirectory(directory, ImportChannels{summary, refusal, questioner});

  const std::string refused = refusal.str();
  if (!refused.empty()) {
    zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_ADD_DIR"), refused);
  } else {
    zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE"), wizard::addedDirectoryText(summary.str()));
  }
}
