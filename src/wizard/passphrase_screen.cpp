/*
 * Puts the vault's passphrase prompts on a wizard screen. askHidden shows a trimmed prompt as the
 * label of a masked dialog. wizardPassphraseSources keeps the process's usual sources but opens
 * that dialog as the terminal.
 */
#include "wizard/passphrase_screen.hpp"

#include <memory>
#include <string>

#include "i18n/translate.hpp"
#include "tui/secret_prompt.hpp"

namespace wizard {

vault_crypto::SecureBuffer ScreenPassphraseTerminal::askHidden(std::string_view prompt) {
  // A terminal prompt ends in a blank before the typing; a label needs none.
  const std::size_t end = prompt.find_last_not_of(' ');
  // For "Passphrase: " the last non-blank character is at index 10, so the label is "Passphrase:".
  // An all-blank prompt gives npos and so an empty label.
  const std::string label(prompt.substr(0, end == std::string_view::npos ? 0 : end + 1));
  vault_crypto::SecureBuffer passphrase;
  if (!zadizi::tuiPromptSecret(app_, tr("KEYHOLD_TITLE"), label, passphrase, vault_crypto::kMaxPassphraseBytes))
    throw vault_crypto::PassphraseError(vault_crypto::PassphraseErrorKind::NotEntered, "no passphrase was entered");
  return passphrase;
}

vault_crypto::PassphraseSources wizardPassphraseSources(zadizi::App& app) {
  vault_crypto::PassphraseSources sources = vault_crypto::PassphraseSources::fromProcess();
  sources.openTerminal = [&app]() -> std::unique_ptr<vault_crypto::PassphraseTerminal> {
    return std::make_unique<ScreenPassphraseTerminal>(app);
  };
  // A label shows 18 columns.
  sources.prompts.passphrase = "Passphrase:";
  sources.prompts.newPassphrase = "New passphrase:";
  sources.prompts.repeatPassphrase = "Repeat it:";
  return sources;
}

}  // namespace wizard
