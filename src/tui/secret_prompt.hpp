#pragma once
// A masked one-line prompt for a secret, and the wiping of the ordinary
// strings such text passes through on its way into a SecureBuffer.

#include <cstddef>
#include <string>

#include "crypto/secure_buffer.hpp"
#include "tui/app.hpp"

namespace zadizi {

// Overwrites every byte `text` owns, its spare capacity included (where an
// erase leaves bytes behind), then empties it. The buffer stays allocated.
void wipeString(std::string& text);

// Like tuiPrompt, on a masked field that starts empty and takes at most
// `maxLen` bytes: returns true, with exactly the typed bytes in `out`, only
// when "OK" is activated; otherwise false with `out` as it was. The field's
// text is wiped before the dialog returns, whichever way it ends.
bool tuiPromptSecret(App& app, const std::string& title, const std::string& label,
                     vault_crypto::SecureBuffer& out, std::size_t maxLen);

}  // namespace zadizi
