#pragma once

#include "ops/command_result.hpp"
#include "ops/console_text.hpp"

// Reads the whole vault once and checks every import and file: the framing
// (data of the declared size followed by its end marker, every import
// closed, nothing between them) and each file's CRC-32. One line per problem
// on `out`, then one summary line. Completed when the vault is sound,
// Incomplete when it is not, Refused when there is no vault. Never writes.
CommandResult verifyVault(const Console& console);
