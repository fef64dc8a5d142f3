#pragma once
// Every command of the command line, one row each. A row holds:
// - its name (and any other spelling, as "--help" and "-h" for help);
// - its grammar (command_arguments.hpp): Options for a command that takes
//   --help and "--", OperandsFirst for add, list and extract as scripts
//   call them (and for the wizard, help and --version, which read nothing);
// - its usage text: what `keyhold NAME --help` prints and what follows a
//   usage error (none for an OperandsFirst command: its errors are one line);
// - its entry in `keyhold --help` (none: not listed there), under "Usage"
//   for OperandsFirst and under "More commands" for Options;
// - its operands and options, in the order CLI11 is told of them;
// - whether the vault's directory is checked before it runs;
// - what runs once they are parsed: the exit status, or a UsageError.
// A new command is one more row: the parser, --help, the usage errors and
// its entry in `keyhold --help` follow from it.

#include <functional>
#include <ostream>
#include <string_view>
#include <vector>

#include "app/command_arguments.hpp"
#include "ops/console_text.hpp"

struct Command {
  std::string_view name{};
  std::vector<std::string_view> otherNames{};
  Grammar grammar = Grammar::Options;
  std::string_view usage{};
  // Its synopsis, then its description lines, each line ending in "\n"
  // (the synopsis after "  Keyhold ").
  std::string_view listing{};
  std::vector<OperandSpec> operands{};
  std::vector<OptionSpec> options{};
  // Whether the vault's directory is checked before it runs.
  bool usesVault = true;
  std::function<int(const Arguments& arguments, const Console& console)> run{};
};

const std::vector<Command>& commandTable();

// The row called `name` (any of its spellings); null when there is none.
const Command* findCommand(std::string_view name);

// The entries in `keyhold --help` of the commands of `grammar`, in table order.
void printCommandListings(std::ostream& out, Grammar grammar);
