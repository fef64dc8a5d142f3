#pragma once

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"

// Makes vault.khv (mode 0600): empty, or, with `encrypt`, holding an
// encrypted vault's own lines under a new passphrase (asked twice, or read
// from the passphrase file). A vault that is already there with anything in
// it is refused and never touched.
CommandResult initVault(bool encrypt, const Console& console, const vault_crypto::PassphraseSources& sources);
