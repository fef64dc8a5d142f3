#pragma once

#include <iostream>

#include "ops/command_result.hpp"
#include "ops/console_text.hpp"

// Prints "datetime | origin" for every import in vault.khv, in file order,
// and one warning line on `err` for every damaged range the reader skipped.
// A missing vault is refused with "Vault vazio ou inexistente."; a read
// error is thrown.
CommandResult listVault(const Console& console);
CommandResult listVault(std::ostream& out = std::cout, std::ostream& err = std::cerr);
