#pragma once

#include <functional>
#include <string>

#include "ops/console_text.hpp"
#include "vault/vault_reader.hpp"

// Damage the reader skipped, as one warning line each on the console's
// error stream: "[Keyhold] Aviso: vault.khv danificado, importacao 2, byte ...".
class WarningReporter final : public VaultReporter {
 public:
  explicit WarningReporter(const Console& console) : console_(console) {}
  void damaged(const VaultDamage& damage) override;

 private:
  const Console& console_;
};

// A warning line on the console's error stream: "[Keyhold] Aviso: LINE".
std::function<void(const std::string&)> warningLine(const Console& console);
