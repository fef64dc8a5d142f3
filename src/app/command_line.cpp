#include "app/command_line.hpp"

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/checked_output.hpp"
#include "app/command_table.hpp"
#include "app/usage.hpp"
#include "ops/console_text.hpp"
#include "ops/vault_rewrite.hpp"
#include "vault/commit_signals.hpp"
#include "vault/crc32.hpp"
#include "vault/vault_path.hpp"

namespace {

// A usage error of one command: one line, then its usage (if it has one).
int refuseUsage(const Command& command, const std::string& message, const Console& console) {
  console.err << "keyhold " << command.name << ": " << console.forErr(message) << "\n" << command.usage;
  return kExitUsageError;
}

// One command parsed and run; nothing when the words are no call of it.
std::optional<int> runCommand(const Command& command, const std::vector<std::string>& words,
                              const Console& console) {
  const ParsedCall call = parseCall(command.grammar, command.operands, command.options, words);
  switch (call.kind) {
    case ParsedCall::Kind::NotThisCommand:
      return std::nullopt;
    case ParsedCall::Kind::Help:
      console.out << command.usage;
      return kExitSuccess;
    case ParsedCall::Kind::UsageError:
      return refuseUsage(command, call.message, console);
    case ParsedCall::Kind::Run:
      break;
  }
  if (command.usesVault) vault_path::checkVaultDirectory();
  try {
    return command.run(call.arguments, console);
  } catch (const UsageError& error) {
    return refuseUsage(command, error.message, console);
  }
}

// The command inside the one error guard of the command line. The wizard
// is guarded too: it handles its own flows' errors, but one that leaves it
// (no terminal to draw on) must still end as a message, not a crash.
std::optional<int> runGuardedCommand(const Command& command, const std::vector<std::string>& words) {
  const Console console = Console::standard();
  try {
    return runCommand(command, words, console);
  } catch (const RewriteInterrupted& interrupted) {
    std::cout.flush();
    std::cerr << "[Keyhold] Regravacao interrompida; o vault ficou como estava.\n";
    return 128 + interrupted.signalNumber();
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

  const Command* command = findCommand(argc < 2 ? std::string_view("wizard") : argv[1]);
  const std::vector<std::string> words(argv + std::min(argc, 2), argv + argc);
  const std::optional<int> status = command != nullptr ? runGuardedCommand(*command, words) : std::nullopt;
  if (status) {
    const int checked = withOutputChecked(*status, output);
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
