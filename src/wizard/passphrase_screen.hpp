#pragma once
// The wizard asks for a vault's passphrase on its own screen, in a masked
// dialog, instead of on the terminal line curses is drawing over.

#include <string_view>

#include "crypto/passphrase_source.hpp"
#include "tui/app.hpp"

namespace wizard {

// askHidden shows a masked dialog titled "Keyhold" with the prompt (blanks
// at its end dropped) as the field's label. Esc, "Cancel" or a closed
// keyboard throw PassphraseError NotEntered.
class ScreenPassphraseTerminal : public vault_crypto::PassphraseTerminal {
 public:
  explicit ScreenPassphraseTerminal(zadizi::App& app) : app_(app) {}
  vault_crypto::SecureBuffer askHidden(std::string_view prompt) override;

 private:
  zadizi::App& app_;
};

// The wizard's passphrase sources: the file named by KEYHOLD_PASSPHRASE_FILE
// when it is set, as on the command line, else the dialog above, with
// prompts short enough for a field's label. They refer to `app` and must
// not outlive it.
vault_crypto::PassphraseSources wizardPassphraseSources(zadizi::App& app);

}  // namespace wizard
