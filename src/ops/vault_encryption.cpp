#include "ops/vault_encryption.hpp"

#include <map>

#include "crypto/header_values.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;
namespace vc = vault_crypto;

namespace {

[[noreturn]] void damaged(const std::string& what) {
  throw VaultReadError("Erro ao ler " + vault_path::vaultPath() +
                       ": as linhas de criptografia do vault estao danificadas (" + what + ")");
}

}  // namespace

WrongPassphrase::WrongPassphrase()
    : std::runtime_error("Senha incorreta para " + vault_path::vaultPath() + ".") {}

std::optional<VaultKeyLines> readVaultKeyLines(VaultSource& vault) {
  VaultReader reader(vault);
  VaultGroup first;
  reader.nextImport(first);  // the vault's own lines stand before it
  std::map<std::string, std::string, std::less<>> lines;
  for (const auto& [key, value] : reader.vaultLines()) {
    if (lines.count(key) > 0) damaged(key + " repetida");
    lines.emplace(key, value);
  }
  if (lines.empty()) return std::nullopt;
  auto value = [&](std::string_view key) -> const std::string& {
    const auto found = lines.find(key);
    if (found == lines.end()) damaged(std::string(key) + " ausente");
    return found->second;
  };
  const auto params = vc::decodeKdfParams(value(vf::kKdfKey), value(vf::kKdfSaltKey), value(vf::kKdfOpsLimitKey),
                                          value(vf::kKdfMemLimitKey));
  if (!params) damaged("kdf");
  if (const vc::KdfParamsProblem problem = vc::checkKdfParams(*params); problem != vc::KdfParamsProblem::None)
    damaged(vc::describe(problem));
  const auto check = vc::decodeKeyCheck(value(vf::kKeyCheckKey), *params);
  if (!check) damaged("key_check");
  return VaultKeyLines{*params, *check};
}

std::vector<std::pair<std::string_view, std::string>> composeVaultKeyLines(const VaultKeyLines& lines) {
  return {{vf::kKdfKey, std::string(vc::kKdfName)},
          {vf::kKdfSaltKey, vc::encodeSalt(lines.params.salt)},
          {vf::kKdfOpsLimitKey, vc::encodeDecimal(lines.params.opsLimit)},
          {vf::kKdfMemLimitKey, vc::encodeDecimal(lines.params.memLimit)},
          {vf::kKeyCheckKey, vc::encodeKeyCheck(lines.params, lines.check)}};
}

namespace {

vc::VaultKey deriveAndCheck(const vc::SecureBuffer& passphrase, const VaultKeyLines& lines) {
  vc::VaultKey key = vc::deriveVaultKey(passphrase, lines.params);
  if (!vc::checkValueMatches(key, lines.check)) throw WrongPassphrase();
  return key;
}

}  // namespace

vc::VaultKey unlockVault(const VaultKeyLines& lines, const vc::PassphraseSources& sources) {
  return deriveAndCheck(vc::readPassphrase(sources), lines);
}

PendingVaultKey::PendingVaultKey(const VaultKeyLines& lines, const vc::PassphraseSources& sources)
    : derivation_(std::async(std::launch::async, [passphrase = vc::readPassphrase(sources), lines] {
        return deriveAndCheck(passphrase, lines);
      })) {}

std::pair<VaultKeyLines, vc::VaultKey> newVaultKey(const vc::PassphraseSources& sources) {
  const vc::SecureBuffer passphrase = vc::readNewPassphrase(sources);
  VaultKeyLines lines{vc::newKdfParams(), {}};
  vc::VaultKey key = vc::deriveVaultKey(passphrase, lines.params);
  lines.check = vc::computeCheckValue(key);
  return {lines, std::move(key)};
}
