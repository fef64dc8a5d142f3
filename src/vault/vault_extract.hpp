#pragma once

#include <iostream>
#include <string>

#include "vault/command_result.hpp"

// Restores the first stored file called `name` to restore/ under its last
// name component, after checking its bytes against the recorded CRC-32. The
// file is written beside the target and renamed over it, so an existing
// link there is replaced, never followed. Refusals ("Vault nao encontrado.",
// not found) go to `err`; damaged data and write failures are thrown.
CommandResult extractFromVault(const std::string& name, std::ostream& out = std::cout, std::ostream& err = std::cerr);
