#pragma once
// A masked one-line prompt for a secret, and the wiping of the ordinary
// strings such text passes through on its way into the caller's own secret
// buffer. The toolkit knows nothing of how secrets are kept.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "tui/app.hpp"

namespace zadizi {

// Overwrites every byte `text` owns, its spare capacity included (where an
// erase leaves bytes behind), then empties it. The buffer stays allocated.
void wipeString(std::string& text);

// Like tuiPrompt, on a masked field that starts empty and takes at most
// `maxLen` bytes: returns true, with exactly the typed bytes in `out`, only
// when "OK" is activated; otherwise false with `out` as it was. The field's
// text is wiped before the dialog returns, whichever way it ends.
// `accept` gets the typed bytes, only when "OK" is activated, and must copy
// them before it returns.
bool tuiPromptSecret(App& app, const std::string& title, const std::string& label, std::size_t maxLen,
                     const std::function<void(std::string_view)>& accept);

// The same into any secret buffer that is made with Secret::copyOf(bytes).
template <typename Secret>
bool tuiPromptSecret(App& app, const std::string& title, const std::string& label, Secret& out,
                     std::size_t maxLen) {
  return tuiPromptSecret(app, title, label, maxLen, [&out](std::string_view typed) { out = Secret::copyOf(typed); });
}

}  // namespace zadizi
