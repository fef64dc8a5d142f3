#include "app/command_line.hpp"

#include <exception>
#include <iostream>
#include <string_view>

#include "app/usage.hpp"
#include "vault/command_result.hpp"
#include "vault/crc32.hpp"
#include "wizard/wizard.hpp"

namespace {

int statusOf(CommandResult result) {
  return result == CommandResult::Completed ? kExitSuccess : kExitFailure;
}

// add, list and extract; nullopt-like -1 when the arguments name none of them.
int runGuardedCommand(int argc, char** argv) {
  const std::string_view command = argv[1];
  try {
    (void)argc;
    (void)command;
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "Erro: " << error.what() << "\n";
    return kExitFailure;
  }
  return -1;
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
  if (status >= 0) return status;
  std::cerr << "Comando invalido.\n\n";
  printUsage(std::cout);
  return kExitUsageError;
}
