/*
 * Runs a directory import in two stages and reports what it stored. The channel form builds a
 * Console from the channel streams and flags, plans the import, commits the plan, and then writes
 * warnings and a summary. If either stage yields nothing, it stops with Refused and prints no
 * summary. The console form wires standard input, output and error into a questioner and hands
 * everything to the channel form.
 */
#include "ops/directory_import.hpp"

#include <unistd.h>

#include "ops/console_text.hpp"
#include "ops/import_commit.hpp"
#include "ops/import_plan.hpp"
#include "vault/vault_path.hpp"

CommandResult importDirectory(const std::string& directory, const ImportChannels& channels) {
  const Console console{channels.out, channels.err, channels.outTerminal, channels.errTerminal};
  // The plan is made first and the commit takes it whole; an empty plan or commit means a refusal,
  // and nothing after it runs.
  std::optional<ImportPlan> plan = planImport(directory, channels, console);
  if (!plan) return CommandResult::Refused;
  const std::optional<CommittedImport> committed = commitImport(*plan, console, channels.err);
  if (!committed) return CommandResult::Refused;
  for (const std::string& warning : committed->recordWarnings)
    channels.err << "[Keyhold] Aviso: " << console.forErr(warning) << "\n";
  if (committed->createdEncrypted)
    channels.out << "[Keyhold] Vault cifrado criado: " << console.forOut(vault_path::vaultPath()) << " (a senha veio de "
                 << vault_crypto::kPassphraseFileVariable << ")\n";
  channels.out << "[Keyhold] Diretrio adicionado: " << console.forOut(directory) << "\n"
               << "[Keyhold] Data/hora: " << committed->datetime << "\n"
               << "[Keyhold] Total bytes armazenados: " << committed->bytes << "\n";
  // This notice goes to out, not err, and it does not change the result.
  if (!committed->recordMoved)
    channels.out << "[Keyhold] O registro deste computador nao avancou: a protecao contra copias antigas do vault "
                    "nao cobre esta importacao.\n";
  channels.out.flush();
  // Files left out while planning, such as names the vault cannot hold, make the result Incomplete
  // even after a successful commit.
  return plan->someLeftOut ? CommandResult::Incomplete : CommandResult::Completed;
}

CommandResult importDirectory(const std::string& directory) {
  const Console console = Console::standard();
  // Questions pass through escapeControlBytes only when standard output is a terminal; otherwise
  // no filter is given.
  ConsoleQuestioner questioner(std::cin, std::cout, console.outTerminal ? escapeControlBytes : nullptr);
  // Answers typed at a terminal while standard output goes to a file: the
  // questions are shown on standard error as well.
  if (!console.outTerminal && ::isatty(STDIN_FILENO) == 1)
    questioner.echoTo(std::cerr, console.errTerminal ? escapeControlBytes : nullptr);
  return importDirectory(directory,
                         ImportChannels{std::cout, std::cerr, questioner, console.outTerminal, console.errTerminal});
}
