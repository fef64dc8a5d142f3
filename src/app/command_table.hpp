#pragma once
// Every command of the command line, in one table: the original three (add,
// list, extract), the wizard, and the commands added since. The added ones
// parse their options with CLI11; each takes --help, and "--" ends its
// options (for names that begin with "-").

#include <functional>
#include <optional>
#include <ostream>
#include <string_view>

#include "ops/console_text.hpp"

struct Command {
  std::string_view name;
  // The exit status of the command run with argv[2...]; nothing when these
  // arguments are no call of it at all (the general usage is then shown).
  // Usage errors of the added commands (an unknown option, a missing
  // operand, a malformed import number) are one line and the command's
  // usage on standard error, status 2. Other errors are thrown.
  std::function<std::optional<int>(int argc, char** argv, const Console& console)> run;
};

const std::vector<Command>& commandTable();

// The block that follows the original usage text in `keyhold --help`.
void printAddedCommandsUsage(std::ostream& out);
