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

// add, list and extract, inside the one error guard of the command line.
int runGuardedCommand(int argc, char** argv) {
  const std::string_view command = argv[1];
  try {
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
  if (argc < 2) return runWizard();
  const std::string_view command = argv[1];
  if (command == "wizard") return runWizard();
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
