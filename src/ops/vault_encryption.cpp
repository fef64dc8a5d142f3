#include "ops/vault_encryption.hpp"

#include <map>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "crypto/import_auth.hpp"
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
  return parseVaultKeyLines(reader.vaultLines());
}

std::optional<VaultKeyLines> parseVaultKeyLines(const std::vector<std::pair<std::string, std::string>>& vaultLines) {
  std::map<std::string, std::string, std::less<>> lines;
  for (const auto& [key, value] : vaultLines) {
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

bool knownCipher(const std::string& cipher) {
  return cipher == vc::kChainedCipherName || cipher == vc::kCipherName || cipher == vc::kUnboundCipherName;
}

}  // namespace

bool vaultHoldsSealedEntries(const VaultFraming& framing) {
  for (const VaultGroup& import : framing.imports)
    for (const VaultEntry& entry : import.entries)
      if (!entry.cipher.empty()) return true;
  return false;
}

std::optional<std::string> foreignEntryReason(const VaultEntry& entry) {
  if (entry.cipher.empty())
    return entry.file + ": entrada sem cifra num vault cifrado (nao foi gravada com a senha)";
  if (!knownCipher(entry.cipher)) return entry.file + ": cifra desconhecida (" + entry.cipher + ")";
  return std::nullopt;
}

bool opens(const VaultEntry& entry, const EntryOpening& opening) {
  if (opening.key == nullptr || !knownCipher(entry.cipher)) return false;
  return entry.cipher != vc::kChainedCipherName || opening.chainsFrom != nullptr;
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
