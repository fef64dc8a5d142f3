#pragma once
// What cat and extract share: the vault opened or refused, the copy of a
// name chosen, and the lines that tell which copy was handed back and what
// newer copies exist.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"
#include "ops/copy_choice.hpp"
#include "ops/import_choice.hpp"

struct CopyCommand {
  std::string_view command;     // "cat" or "extract", as the newer-copy line names it
  std::string_view earlierVerb;  // "lido" or "restaurado": "NAME lido da importacao 2 (...)"
  // Hands one copy back; nothing when it did, else why not.
  std::function<std::optional<std::string>(OpenVault&, const StoredCopy&)> attempt;
};

// Not found is refused on `err`; no intact copy is thrown with nothing
// handed back. `taken` runs last, once a copy was handed back.
CommandResult runCopyCommand(const std::string& name, const ImportChoice& choice, const Console& console,
                             const vault_crypto::PassphraseSources* passphrases, const CopyCommand& command,
                             const std::function<void()>& taken = {});
