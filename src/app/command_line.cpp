#include "app/command_line.hpp"

#include <exception>
#include <iostream>
#include <string_view>

#include "app/usage.hpp"
#include "vault/command_result.hpp"
#include "vault/crc32.hpp"
#include "vault/directory_import.hpp"
#include "vault/vault_extract.hpp"
#include "vault/vault_list.hpp"
#include "wizard/wizard.hpp"

namespace {

int statusOf(CommandResult result) {
  return result == CommandResult::Completed ? kExitSuccess : kExitFailure;
}

constexpr int kNoSuchCommand = -1;

// The commands, inside the one error guard of the command line. The wizard
// is guarded too: it handles its own flows' errors, but one that leaves it
// (no terminal to draw on) must still end as a message, not a crash.
int runGuardedCommand(int argc, char** argv) {
  const std::string_view command = argc < 2 ? std::string_view("wizard") : argv[1];
  try {
    if (command == "wizard") return runWizard();
    if (command == "add" && argc >= 3) return statusOf(importDirectory(argv[2]));
    if (command == "list") return statusOf(listVault());
    if (command == "extract" && argc >= 3) return statusOf(extractFromVault(argv[2]));
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "Erro: " << error.what() << "\n";
    return kExitFailure;
  }
  return kNoSuchCommand;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  initCrcTable();
  const std::string_view command = argc < 2 ? std::string_view("wizard") : argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    printUsage(std::cout);
    return kExitSuccess;
  }
  if (command == "--version" || command == "-v") {
    printVersion(std::cout);
    return kExitSuccess;
  }
  const int status = runGuardedCommand(argc, argv);
  if (status != kNoSuchCommand) return status;
  std::cerr << "Comando invalido.\n\n";
  printUsage(std::cout);
  return kExitUsageError;
}
