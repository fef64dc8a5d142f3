#pragma once
// The commands added to the original three: verify, files, cat, restore.
// Their options are parsed with CLI11; each takes --help, and "--" ends its
// options (for names that begin with "-").

#include <optional>
#include <ostream>
#include <string_view>

#include "ops/console_text.hpp"

// The exit status of `argv[1]` run with the rest of the arguments, or
// nothing when argv[1] is not an added command. Usage errors (an unknown
// option, a missing operand, a malformed import number) are one line and the
// command's usage on standard error, status 2; other errors are thrown.
std::optional<int> runAddedCommand(int argc, char** argv, const Console& console);

// The block that follows the original usage text in `keyhold --help`.
void printAddedCommandsUsage(std::ostream& out);
