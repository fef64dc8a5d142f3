/*
 * Drives the menu's single-file extract. It asks for a name and a directory, then opens the vault
 * with passphrases asked on a masked screen and gathers that name's copies with copyCandidates.
 * takeCopy then tries the copies through a callback that restores each one with restoreEntry. The
 * callback's last restore is kept outside it in `restored`, so a taken copy's path and byte count
 * are read from there. Any failure, a thrown one included, ends in one failure box; a missing
 * vault or name ends in the not-found box.
 */
#include "wizard/extract_file_flow.hpp"

#include <exception>
#include <optional>

#include "i18n/format_message.hpp"
#include "i18n/translate.hpp"
#include "ops/copy_choice.hpp"
#include "ops/entry_restore.hpp"
#include "tui/dialogs.hpp"
#include "wizard/passphrase_screen.hpp"

namespace wizard {

std::string laterCopyText(int import, const std::string& datetime) {
  return "Restored from import " + std::to_string(import) + " (" + datetime + "): the earlier copies are damaged.";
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
  // The prompt offers "restore", but an answer erased to nothing still means that directory.
  if (outputDirectory.empty()) outputDirectory = "restore";

  // The same choice as the command line's extract: the first intact copy.
  // A missing vault just has no entries: the not-found box says enough.
  std::string failure;
  try {
    // Sealed copies need the vault's key: asked for once, on a masked screen.
    const vault_crypto::PassphraseSources passphrases = wizard::wizardPassphraseSources(app);
    std::error_code why;
    std::optional<OpenVault> vault = OpenVault::open(why, {&passphrases, {}, {}});
    // A downgrade refusal is thrown so it reaches the failure box below like any other error.
    if (vault)
      if (std::optional<std::string> refusal = vault->downgradeRefusal()) throw std::runtime_error(*refusal);
    const CopyCandidates candidates =
        vault ? copyCandidates(*vault, name, ImportChoice{}) : CopyCandidates{CopyCandidates::Missing::NotStored, {}, {}};
    if (candidates.missing != CopyCandidates::Missing::None) {
      zadizi::tuiMessageBox(app, title, wizard::fileNotFoundText(name));
      return;
    }
    RestoreOutcome restored;
    const ChosenCopy chosen = takeCopy(
        *vault, candidates,
        [&](const StoredCopy& copy) -> std::optional<std::string> {
          try {
            restored = restoreEntry(vault->source(), *copy.entry, copy.entry->size,
                                    RestoreRequest{outputDirectory, true, lastNameComponent(copy.entry->file),
                                                   NamingPolicy::Numbered, vault->opening(copy.import)});
          } catch (const VaultReadError&) {
            // A read error is rethrown, not turned into this copy's refusal text, so it leaves the
            // callback; every other exception becomes this copy's failure reason.
            throw;
          } catch (const std::exception& caught) {
            return caught.what();
          }
          // nullopt tells takeCopy this copy was restored intact; a text says why its check
          // failed.
          if (restored.restored) return std::nullopt;
          return verdictText(dataVerdict(*copy.entry, restored.check), *copy.entry, copy.entry->file,
                             VerdictVoice::Wizard);
        },
        VerdictVoice::Wizard);
    if (chosen.taken) {
      std::string text = wizard::extractedText(restored.path, restored.bytes);
      // The earlier-damaged note and any refused newer copies are appended under the success text
      // in this order.
      if (chosen.earlierDamaged) text += "\n\n" + wizard::laterCopyText(chosen.taken->import, chosen.taken->datetime);
      for (const std::string& line : refusedNewerTexts(chosen, name)) text += "\n\n" + line;
      zadizi::tuiMessageBox(app, title, text);
      return;
    }
    failure = chosen.failure;
  } catch (const std::exception& caught) {  // a wrong passphrase, a read error
    failure = caught.what();
  }
  // An empty failure text still gets a box, with the catalogue's unknown-error message.
  zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_EXTRACT_FAILED"), failure.empty() ? tr("MSG_UNKNOWN_ERROR") : failure);
}
