#pragma once

#include <string>

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"
#include "ops/import_choice.hpp"

// Restores every file of one import into `directory` (created with its
// parents, mode 0700) as the wizard's group extraction does: checksums
// verified, never overwriting (numbered names), never through a link, files
// 0600. One line per file, then a summary. Incomplete when any file could
// not be restored (the others still are); an import that does not exist is
// refused on `err`.
CommandResult restoreImport(const ImportChoice& choice, const std::string& directory, const Console& console,
                            const vault_crypto::PassphraseSources* passphrases = nullptr);
