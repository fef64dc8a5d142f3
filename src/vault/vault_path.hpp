#pragma once
// Where the vault is: $KEYHOLD_VAULT when it is set and not empty, else
// vault.khv in the current directory. Every command and the wizard open it
// and name it through here, so messages name the file actually used.

#include <string>

namespace vault_path {

// Read afresh on every call: cheap, and tests can change the variable.
std::string vaultPath();

// Throws std::runtime_error, in the command line's words, when the chosen
// vault's directory is missing or is not a directory: said once, before a
// command could take it for an absent or empty vault.
void checkVaultDirectory();

}  // namespace vault_path
