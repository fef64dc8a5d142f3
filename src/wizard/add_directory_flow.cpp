#include "wizard/add_directory_flow.hpp"

#include <sstream>

#include "i18n/translate.hpp"
#include "tui/dialogs.hpp"
#include "ops/directory_import.hpp"
#include "wizard/passphrase_screen.hpp"
#include "wizard/smart_question_screens.hpp"

namespace wizard {

std::string addedDirectoryText(const std::string& summary) {
  return tr("MSG_ADDED_DIR_OK") + "\n\n" + summary;
}

}  // namespace wizard

void tuiAddDirectory(zadizi::App& app, const std::string& directory) {
  // Nothing may reach the terminal under the curses screen: the import's
  // summary, refusals and notices are collected here and shown in the box.
  std::ostringstream summary;
  std::ostringstream notices;
  wizard::ScreenQuestioner questioner(app);
  // An encrypted vault's passphrase is asked on a masked screen, never on the terminal under curses.
  const vault_crypto::PassphraseSources passphrases = wizard::wizardPassphraseSources(app);
  const CommandResult result =
      importDirectory(directory, ImportChannels{summary, notices, questioner, false, false, &passphrases});

  if (result == CommandResult::Refused) {
    zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_ADD_DIR"), notices.str());
    return;
  }
  // Files left out (names the vault cannot hold, the vault itself) are named under the summary.
  std::string text = wizard::addedDirectoryText(summary.str());
  if (!notices.str().empty()) text.append("\n").append(notices.str());
  zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE"), text);
}
