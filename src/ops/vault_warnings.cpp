/*
 * Writes vault warnings as single lines on the console's error stream, each beginning "[Keyhold]
 * Aviso: " with control bytes escaped.
 */
#include "ops/vault_warnings.hpp"

#include <ostream>

#include "vault/vault_path.hpp"

void WarningReporter::damaged(const VaultDamage& damage) {
  console_.err << "[Keyhold] Aviso: " << escapeControlBytes(vault_path::vaultPath()) << " danificado, "
               << escapeControlBytes(describeDamage(damage)) << "\n";
}

std::function<void(const std::string&)> warningLine(const Console& console) {
  // The lambda keeps a reference to the console, so the console must outlive every call of the
  // returned function.
  return [&console](const std::string& line) { console.err << "[Keyhold] Aviso: " << console.forErr(line) << "\n"; };
}
