#include "ops/vault_warnings.hpp"

#include <ostream>

#include "vault/vault_format.hpp"

void WarningReporter::damaged(const VaultDamage& damage) {
  console_.err << "[Keyhold] Aviso: " << vault_format::kVaultFileName << " danificado, "
               << escapeControlBytes(describeDamage(damage)) << "\n";
}
