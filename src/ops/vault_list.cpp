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
  // Item by item, so memory stays bounded however many entries an import holds.
  StoredChainReader chain;
  for (VaultItem item; reader.next(item);) {
    chain.add(item);
    if (item.kind == VaultItem::Kind::ImportEnd)
      console.out << console.forOut(item.import.datetime) << " | " << console.forOut(item.import.origin) << "\n";
  }
  warnOfRollback(reader.vaultLines(), chain.chain(), &*vault, warningLine(console));
  return CommandResult::Completed;
}

CommandResult listVault(std::ostream& out, std::ostream& err) { return listVault(Console{out, err}); }
