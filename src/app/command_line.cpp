#include "app/command_line.hpp"

#include <unistd.h>

#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_table.hpp"
#include "app/checked_output.hpp"
#include "app/usage.hpp"
#include "ops/console_text.hpp"
#include "vault/commit_signals.hpp"
#include "vault/crc32.hpp"

namespace {

constexpr int kNoSuchCommand = -1;

// The commands, inside the one error guard of the command line. The wizard
// is guarded too: it handles its own flows' errors, but one that leaves it
// (no terminal to draw on) must still end as a message, not a crash.
int runGuardedCommand(int argc, char** argv) {
  const std::string_view command = argc < 2 ? std::string_view("wizard") : argv[1];
  const Console console = Console::standard();
  try {
    for (const Command& entry : commandTable())
      if (entry.name == command) return entry.run(argc, argv, console).value_or(kNoSuchCommand);
  } catch (const commit_signals::ImportInterrupted& interrupted) {
    // Not an error of ours: the user (or the system) ended the import, and
    // it was rolled back. The process then ends by that signal.
    std::cout.flush();
    std::cerr << "[Keyhold] Importacao interrompida; o vault ficou como estava.\n";
    return 128 + interrupted.signalNumber();
  } catch (const std::exception& error) {
    std::cout.flush();
    std::cerr << "Erro: " << console.forErr(error.what()) << "\n";
    return kExitFailure;
  }
  return kNoSuchCommand;
}

// Output that never reached its file (a full disk, a closed pipe) is a
// failure, whatever the command thought of its own work.
int withOutputChecked(int status, const CheckedOutputBuffer& output) {
  std::cout.flush();
  if (!output.error()) return status;
  std::cerr << "Erro: falha ao escrever na saida padrao: " << output.error().message() << "\n";
  return kExitFailure;
}

}  // namespace

int runCommandLine(int argc, char** argv) {
  initCrcTable();
  CheckedOutputBuffer output(STDOUT_FILENO);
  std::streambuf* const previous = std::cout.rdbuf(&output);
  struct Restore {
    std::streambuf* previous;
    ~Restore() { std::cout.rdbuf(previous); }
  } restore{previous};

  const std::string_view command = argc < 2 ? std::string_view("wizard") : argv[1];
  if (command == "--help" || command == "-h" || command == "help") {
    printUsage(std::cout);
    return withOutputChecked(kExitSuccess, output);
  }
  if (command == "--version" || command == "-v") {
    printVersion(std::cout);
    return withOutputChecked(kExitSuccess, output);
  }
  const int status = runGuardedCommand(argc, argv);
  if (status != kNoSuchCommand) {
    const int checked = withOutputChecked(status, output);
    // A signal noted while an import was committed ends the process now,
    // as it would have ended it then: after the rollback, or after the
    // summary of an import it came too late to stop.
    commit_signals::endByNotedSignal();
    return checked;
  }
  std::cerr << "Comando invalido.\n\n";
  printUsage(std::cout);
  withOutputChecked(kExitUsageError, output);
  return kExitUsageError;
}
