#pragma once
// keyhold forget: files of one import taken out of the vault, by a rewrite
// of the whole file. The import keeps its place (empty, when nothing is
// left), so every number list shows stays the same; every other import's
// bytes stay as they were. In an encrypted vault the import gets a new
// authenticator over what is left, and keeps, under it, the link the
// import after it chains from, so nothing after it is sealed again.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"
#include "ops/import_choice.hpp"

struct ForgetRequest {
  ImportChoice import;             // a number, or the last
  std::vector<std::string> names;  // empty: every file of the import
  bool confirmed = false;          // --yes: no question asked
  // Asks `question` (yes or no); nothing when there is no terminal to ask on.
  std::function<std::optional<bool>(const std::string& question)> ask;
  const vault_crypto::PassphraseSources* passphrases = nullptr;  // the process's when null
};

CommandResult forgetFiles(const ForgetRequest& request, const Console& console);

// A yes-or-no question on the terminal of standard input ("s" or "sim" is
// yes, anything else no); nothing when standard input is not a terminal.
std::optional<bool> askOnTerminal(const std::string& question);
