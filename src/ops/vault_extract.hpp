#pragma once

#include <iostream>
#include <string>

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"
#include "ops/import_choice.hpp"

// Restores the first intact stored copy of `name` to restore/ under its last
// name component (only "/" separates). A copy that is short or fails its
// CRC-32 is passed over for the next copy of that name, and standard error
// says which import the restored copy came from. Refusals ("Vault nao
// encontrado.", not found) go to `err`, and so does one line naming the
// later imports that hold other bytes under the name; no intact copy, a read error or a
// write failure is thrown, with nothing written.
CommandResult extractFromVault(const std::string& name, const Console& console,
                               const vault_crypto::PassphraseSources* passphrases = nullptr);
// The same for one import's copy (a number, or the name's newest) with no
// falling back to another; any: as above.
CommandResult extractFromVault(const std::string& name, const ImportChoice& choice, const Console& console,
                               const vault_crypto::PassphraseSources* passphrases = nullptr);
CommandResult extractFromVault(const std::string& name, std::ostream& out = std::cout, std::ostream& err = std::cerr);
