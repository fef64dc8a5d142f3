#pragma once

#include <iostream>
#include <string>
#include <vector>

#include "smart/smart_questions.hpp"
#include "vault/command_result.hpp"

// The whole contents of a file, read in binary. Throws std::runtime_error
// "Erro ao abrir " + path when the file cannot be opened.
std::vector<char> readWholeFile(const std::string& path);

// Where an import talks: the summary to `out`, refusals to `err`, and the
// questions about doubtful files through `questioner`.
struct ImportChannels {
  std::ostream& out;
  std::ostream& err;
  SmartQuestioner& questioner;
};

// Appends one import block with every regular file directly inside
// `directory` to vault.khv. Refusals (not a directory, vault not openable)
// are one line on `err`; every other failure is thrown and leaves the block
// without its end marker, each entry before it whole.
CommandResult importDirectory(const std::string& directory, const ImportChannels& channels);

// The console form: standard output and error, questions on standard input.
CommandResult importDirectory(const std::string& directory);
