#pragma once

#include <string>

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"
#include "ops/import_choice.hpp"

// Writes the stored bytes of `name` to `out` and nothing else. The copy is
// checked against its CRC-32 in full before its first byte is written, so a
// damaged copy writes nothing; memory stays bounded for any size. Any: the
// copy extract would restore (the first intact one); Number: the copy in
// that import; Last: the newest intact copy. Not found is refused on `err`;
// no intact copy is thrown.
CommandResult catStoredFile(const std::string& name, const ImportChoice& choice, const Console& console,
                            const vault_crypto::PassphraseSources* passphrases = nullptr);
