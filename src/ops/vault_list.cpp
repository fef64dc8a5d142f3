#include "ops/vault_list.hpp"

#include <optional>
#include <string>

#include "ops/open_vault.hpp"
#include "ops/vault_warnings.hpp"
#include "vault/vault_reader.hpp"

CommandResult listVault(const Console& console) {
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault vazio ou inexistente.", why) << "\n";
    return CommandResult::Refused;
  }
  // One line per import as the one reader finds them, so that the n-th line
  // is the import every other command calls n, whatever damage stands
  // between them (a "datetime=" line in damaged bytes is no import).
  WarningReporter warnings(console);
  VaultReader reader(*vault, &warnings);
  StoredChainReader chain;
  for (VaultGroup import; reader.nextImport(import);) {
    console.out << console.forOut(import.datetime) << " | " << console.forOut(import.origin) << "\n";
    chain.add(import);
  }
  warnOfRollback(reader.vaultLines(), chain.chain(), &*vault, warningLine(console));
  return CommandResult::Completed;
}

CommandResult listVault(std::ostream& out, std::ostream& err) { return listVault(Console{out, err}); }
