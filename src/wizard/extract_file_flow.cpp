#include "wizard/extract_file_flow.hpp"

#include "i18n/format_message.hpp"
#include "i18n/translate.hpp"
#include "tui/dialogs.hpp"

namespace wizard {

const VaultEntry* findFirstEntry(const std::vector<VaultGroup>& groups, const std::string& name) {
  for (const VaultGroup& group : groups) {
    for (const VaultEntry& entry : group.entries) {
      if (entry.file == name) return &entry;
    }
  }
  return nullptr;
}

std::string extractedText(const std::string& outputPath, std::uint64_t bytesWritten) {
  // The same Portuguese words in every language.
  return "Extraido para:\n" + outputPath + "\n(" + std::to_string(bytesWritten) + " bytes)";
}

std::string fileNotFoundText(const std::string& name) {
  return formatMessage(tr("MSG_FILE_NOT_FOUND_IN_VAULT"), {name}) + "\n\n" + tr("MSG_TIP_USE_LIST_VAULT");
}

}  // namespace wizard

void tuiExtractFile(zadizi::App& app) {
  const std::string title = tr("KEYHOLD_TITLE_EXTRACT");
  std::string name;
  if (!zadizi::tuiPrompt(app, title, tr("PROMPT_FILE_NAME"), name, 256, "")) return;
  std::string outputDirectory;
  if (!zadizi::tuiPrompt(app, title, tr("PROMPT_OUTPUT_DIR_EMPTY_RESTORE"), outputDirectory, 512, "restore")) return;
  if (outputDirectory.empty()) outputDirectory = "restore";

  // A missing vault just has no entries: the not-found box says enough.
  std::string indexError;
  const std::vector<VaultGroup> groups = loadVaultIndex(&indexError);
  const VaultEntry* entry = wizard::findFirstEntry(groups, name);
  if (entry == nullptr) {
    zadizi::tuiMessageBox(app, title, wizard::fileNotFoundText(name));
    return;
  }

  std::string outputPath;
  std::uint64_t bytesWritten = 0;
  std::string error;
  if (extractVaultEntry(*entry, outputDirectory, outputPath, bytesWritten, error)) {
    zadizi::tuiMessageBox(app, title, wizard::extractedText(outputPath, bytesWritten));
  } else {
    zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_EXTRACT_FAILED"), error.empty() ? tr("MSG_UNKNOWN_ERROR") : error);
  }
}
