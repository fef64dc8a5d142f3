#include "ops/vault_list.hpp"

#include <optional>
#include <string>

#include "ops/open_vault.hpp"
#include "ops/vault_warnings.hpp"
#include "vault/vault_reader.hpp"

CommandResult listVault(const Console& console) {
  // One line per import as the one reader finds them, so that the n-th line
  // is the import every other command calls n, whatever damage stands
  // between them (a "datetime=" line in damaged bytes is no import). Item
  // by item, so memory stays bounded however many entries an import holds.
  return streamVault(console, [&](VaultReader& reader, StoredChainReader& chain, VaultFile&) {
    for (VaultItem item; reader.next(item);) {
      chain.add(item);
      if (item.kind == VaultItem::Kind::ImportEnd)
        console.out << console.forOut(item.import.datetime) << " | " << console.forOut(item.import.origin) << "\n";
    }
  });
}

CommandResult listVault(std::ostream& out, std::ostream& err) { return listVault(Console{out, err}); }
