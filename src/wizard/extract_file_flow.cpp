#include "wizard/extract_file_flow.hpp"

#include "i18n/format_message.hpp"
#include "i18n/translate.hpp"
#include "ops/entry_restore.hpp"
#include "ops/vault_encryption.hpp"
#include "wizard/passphrase_screen.hpp"
#include "tui/dialogs.hpp"

namespace wizard {

std::vector<StoredCopy> findCopies(const std::vector<VaultGroup>& groups, const std::string& name) {
  std::vector<StoredCopy> copies;
  for (const VaultGroup& group : groups)
    for (const VaultEntry& entry : group.entries)
      if (entry.file == name) copies.push_back({&group, &entry});
  return copies;
}

std::optional<vault_crypto::VaultKey> keyForEntries(zadizi::App& app, const std::vector<const VaultEntry*>& entries) {
  std::optional<VaultFile> vault = VaultFile::open();
  if (!vault) return std::nullopt;
  const vault_crypto::PassphraseSources passphrases = wizardPassphraseSources(app);
  return ::keyForEntries(*vault, entries, &passphrases);
}

std::optional<vault_crypto::VaultKey> keyForCopies(zadizi::App& app, const std::vector<StoredCopy>& copies) {
  std::vector<const VaultEntry*> entries;
  for (const StoredCopy& copy : copies) entries.push_back(copy.entry);
  return keyForEntries(app, entries);
}

std::string laterCopyText(const VaultGroup& group) {
  return "Restored from import " + std::to_string(group.number) + " (" + group.datetime +
         "): the earlier copies are damaged.";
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
  const std::vector<wizard::StoredCopy> copies = wizard::findCopies(groups, name);
  if (copies.empty()) {
    zadizi::tuiMessageBox(app, title, indexError.empty() || indexError == "Vault vazio ou inexistente."
                                          ? wizard::fileNotFoundText(name)
                                          : indexError);
    return;
  }

  // Sealed copies need the vault's key: asked for once, on a masked screen.
  const std::optional<vault_crypto::VaultKey> key = wizard::keyForCopies(app, copies);

  // A damaged copy (an interrupted import run again) must not hide a good later one.
  std::string firstError;
  for (const wizard::StoredCopy& copy : copies) {
    std::string outputPath;
    std::uint64_t bytesWritten = 0;
    std::string error;
    if (extractVaultEntry(*copy.entry, outputDirectory, outputPath, bytesWritten, error, key ? &*key : nullptr)) {
      std::string text = wizard::extractedText(outputPath, bytesWritten);
      if (copy.entry != copies.front().entry) text += "\n\n" + wizard::laterCopyText(*copy.group);
      zadizi::tuiMessageBox(app, title, text);
      return;
    }
    if (firstError.empty()) firstError = error;
  }
  zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_EXTRACT_FAILED"), firstError.empty() ? tr("MSG_UNKNOWN_ERROR") : firstError);
}
