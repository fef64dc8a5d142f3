#pragma once

#include <iostream>
#include <string>

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "smart/smart_questions.hpp"

// Where an import talks: the summary to `out`, refusals and notices to
// `err`, the questions about doubtful files through `questioner`; stored
// bytes are shown escaped on a stream that is a terminal.
struct ImportChannels {
  std::ostream& out;
  std::ostream& err;
  SmartQuestioner& questioner;
  bool outTerminal = false;
  bool errTerminal = false;
  // Where the passphrase of an encrypted vault comes from; this process's
  // file or terminal when not given.
  const vault_crypto::PassphraseSources* passphrases = nullptr;
};

// Appends one import block with every regular file directly inside
// `directory` to vault.khv, all or nothing. First the plan: the directory is
// walked, every file read and checksummed and every question asked, with
// nothing locked or written. Then the commit, under the vault's lock: each
// file is read again as it is appended and must still match its checksum.
// Any failure once writing began cuts the vault back to its length before
// the import. Refusals (not a directory, vault not openable) are one line on
// `err`. A file whose name the vault cannot hold is left out with one line on
// `err` and the result is Incomplete. In an encrypted vault the passphrase
// is asked for first and the key derived while planning (checked before any
// question, message or write), and each file is sealed as it is appended.
// Every other failure is thrown.
CommandResult importDirectory(const std::string& directory, const ImportChannels& channels);

// The console form: standard output and error, questions on standard input.
CommandResult importDirectory(const std::string& directory);
