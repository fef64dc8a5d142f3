#pragma once

#include <iostream>

#include "vault/command_result.hpp"

// Prints "datetime | origin" for every import in vault.khv, in file order.
// A missing vault is refused with "Vault vazio ou inexistente." on `err`.
CommandResult listVault(std::ostream& out = std::cout, std::ostream& err = std::cerr);
