#pragma once

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"

struct VerifyOptions {
  // With the passphrase: every import's authenticator and the chain, every
  // sealed stream opened in full, and this machine's record of the vault.
  bool authenticate = false;
  const vault_crypto::PassphraseSources* passphrases = nullptr;
  // One JSON object on `out` instead of the lines and the summary.
  bool json = false;
};

// Reads the whole vault once and checks every import and file: the framing
// (data of the declared size followed by its end marker, every import
// closed, nothing between them), each file's CRC-32 and, in an encrypted
// vault, its own lines and that every entry is sealed. One line per problem
// on `out`, then the summary. Completed when the vault is sound, Incomplete
// when it is not, Refused when there is no vault (or, to authenticate, when
// it is not encrypted). With `json`, the same findings as one JSON object:
// {"imports", "files", "bytes_checked", "encrypted", "authenticated",
// "import_being_written_at", "problems": [{"import", "offset", "kind",
// "text"}]}, numbers or null where there is none. Writes nothing but this machine's record, after a
// vault authenticated whole.
CommandResult verifyVault(const Console& console, const VerifyOptions& options = {});
