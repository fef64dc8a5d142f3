/*
 * Parses, checks and composes an encrypted vault's key lines, and turns a passphrase or recovery
 * key into the vault key. Parsing rejects repeated, missing or unbound lines before any key is
 * derived. keyLineBinding ties each slot to the KDF lines, and the same binding is used when slots
 * are made, opened or carried over. PendingVaultKey lets the key derivation run on another thread
 * after the passphrase has been read.
 */
#include "ops/vault_encryption.hpp"

#include <map>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "crypto/import_auth.hpp"
#include "crypto/key_slots.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;
namespace vc = vault_crypto;

namespace {

// Being noreturn lets the lambdas below call it where a value would otherwise have to be returned.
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
  // Called only so that the reader takes in the vault's own lines, which stand before the first
  // import. Its result is ignored.
  reader.nextImport(first);  // the vault's own lines stand before it
  return parseVaultKeyLines(reader.vaultLines());
}

std::optional<VaultKeyLines> parseVaultKeyLines(const std::vector<std::pair<std::string, std::string>>& vaultLines) {
  std::map<std::string, std::string, std::less<>> lines;
  for (const auto& [key, value] : vaultLines) {
    // A repeated key counts as damage rather than the last one winning, so no choice is made
    // between two values.
    if (lines.count(key) > 0) damaged(key + " repetida");
    lines.emplace(key, value);
  }
  // No lines at all gives nullopt rather than damage. Once any line is present, the full set below
  // is required.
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
  VaultKeyLines parsed{*params, *check, {}, {}, {}};
  // A slot that is there must be whole and bound to these lines: damage is
  // told before any key is derived.
  auto slot = [&](std::string_view key) -> std::optional<std::string> {
    const auto found = lines.find(key);
    if (found == lines.end()) return std::nullopt;
    // The slot text must authenticate against the KDF lines plus its own key name, so a slot moved
    // under another key name or other parameters reads as damage.
    if (!vc::sealedTextIntact(found->second, keyLineBinding(*params, key))) damaged(found->first);
    return found->second;
  };
  parsed.passphraseSlot = slot(vf::kPassphraseSlotKey);
  parsed.recoveryPublic = slot(vf::kRecoveryPublicKey);
  parsed.recoverySlot = slot(vf::kRecoverySlotKey);
  // The recovery lines come as a pair. If only the slot is there, the public line is reported
  // absent, and the other way round.
  if (parsed.recoveryPublic.has_value() != parsed.recoverySlot.has_value())
    damaged(std::string(parsed.recoverySlot ? vf::kRecoveryPublicKey : vf::kRecoverySlotKey) + " ausente");
  return parsed;
}

// Builds four "namevalue" lines (KDF name, salt, ops limit, memory limit), each ending in a
// newline, then the slot's key name with no newline after it. It is rebuilt from params each time.
std::string keyLineBinding(const vc::KdfParams& params, std::string_view key) {
  std::string binding;
  for (const auto& [name, value] : std::initializer_list<std::pair<std::string_view, std::string>>{
           {vf::kKdfKey, std::string(vc::kKdfName)},
           {vf::kKdfSaltKey, vc::encodeSalt(params.salt)},
           {vf::kKdfOpsLimitKey, vc::encodeDecimal(params.opsLimit)},
           {vf::kKdfMemLimitKey, vc::encodeDecimal(params.memLimit)}})
    binding.append(name).append(value).push_back('\n');
  return binding.append(key);
}

// The lines come out in a fixed order: the four KDF lines and the key check, then the passphrase
// slot, then the recovery pair only when both parts are set.
std::vector<std::pair<std::string_view, std::string>> composeVaultKeyLines(const VaultKeyLines& lines) {
  std::vector<std::pair<std::string_view, std::string>> composed = {
      {vf::kKdfKey, std::string(vc::kKdfName)},
      {vf::kKdfSaltKey, vc::encodeSalt(lines.params.salt)},
      {vf::kKdfOpsLimitKey, vc::encodeDecimal(lines.params.opsLimit)},
      {vf::kKdfMemLimitKey, vc::encodeDecimal(lines.params.memLimit)},
      {vf::kKeyCheckKey, vc::encodeKeyCheck(lines.params, lines.check)}};
  if (lines.passphraseSlot) composed.emplace_back(vf::kPassphraseSlotKey, *lines.passphraseSlot);
  if (lines.recoveryPublic && lines.recoverySlot) {
    composed.emplace_back(vf::kRecoveryPublicKey, *lines.recoveryPublic);
    composed.emplace_back(vf::kRecoverySlotKey, *lines.recoverySlot);
  }
  return composed;
}

namespace {

bool knownCipher(const std::string& cipher) {
  return cipher == vc::kChainedCipherName || cipher == vc::kCipherName || cipher == vc::kUnboundCipherName;
}

}  // namespace

// Returns true at the first entry that names a cipher. With no entries, or only plaintext ones, it
// returns false.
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

// The key must be set and the cipher known. The chained cipher also needs chainsFrom.
bool opens(const VaultEntry& entry, const EntryOpening& opening) {
  if (opening.key == nullptr || !knownCipher(entry.cipher)) return false;
  return entry.cipher != vc::kChainedCipherName || opening.chainsFrom != nullptr;
}

namespace {

// The key a passphrase opens: through its slot, or, in a vault made before
// slots, as the derivation's own output.
std::optional<vc::VaultKey> fromPassphrase(const vc::SecureBuffer& passphrase, const VaultKeyLines& lines) {
  // Without a slot, the derived key is the vault key itself. The check value decides whether the
  // passphrase was right.
  if (!lines.passphraseSlot) {
    vc::VaultKey key = vc::deriveVaultKey(passphrase, lines.params);
    if (!vc::checkValueMatches(key, lines.check)) return std::nullopt;
    return key;
  }
  // A failed unwrap and a mismatched check value both read as a wrong passphrase.
  auto key = vc::unwrapVaultKey(vc::passphraseWrappingKey(passphrase, lines.params), *lines.passphraseSlot,
                                keyLineBinding(lines.params, vf::kPassphraseSlotKey));
  if (!key || !vc::checkValueMatches(*key, lines.check)) return std::nullopt;
  return key;
}

std::string noRecoveryKeyText() { return vault_path::vaultPath() + " nao tem chave de recuperacao."; }

}  // namespace

// A text of the recovery key's form opens the recovery slot; anything else,
// or a text of that form that fails (a passphrase may look like one), is
// tried as the passphrase, and a failure then names what was meant.
vc::VaultKey openVaultKey(const vc::SecureBuffer& secret, const VaultKeyLines& lines) {
  const vc::ParsedRecovery recovery = vc::parseRecoveryKey(secret.text());
  if (recovery.kind == vc::ParsedRecovery::Kind::Key && lines.recoverySlot) {
    auto key = vc::openRecoverySlot(*recovery.key, *lines.recoverySlot,
                                    keyLineBinding(lines.params, vf::kRecoverySlotKey));
    if (key && vc::checkValueMatches(*key, lines.check)) return std::move(*key);
  }
  if (auto key = fromPassphrase(secret, lines)) return std::move(*key);
  // Reached only when both ways failed. The message follows what the text looked like: for
  // example, a recovery-form text in a vault without a recovery slot says the vault has none.
  switch (recovery.kind) {
    case vc::ParsedRecovery::Kind::Key:
      throw WrongPassphrase(lines.recoverySlot ? "Chave de recuperacao incorreta para " + vault_path::vaultPath() + "."
                                               : noRecoveryKeyText());
    case vc::ParsedRecovery::Kind::WrongGroup:
      throw WrongPassphrase(vc::wrongGroupMessage(recovery.wrongGroup));
    case vc::ParsedRecovery::Kind::NotRecoveryKey:
      break;
  }
  throw WrongPassphrase();
}

vc::VaultKey unlockVault(const VaultKeyLines& lines, const vc::PassphraseSources& sources) {
  return openVaultKey(vc::readPassphrase(sources), lines);
}

// A key already at hand becomes a ready shared future, so derivation_ holds it the same way as a
// key still being derived.
PendingVaultKey::PendingVaultKey(vc::VaultKey ready) {
  std::promise<vc::VaultKey> made;
  made.set_value(std::move(ready));
  derivation_ = made.get_future().share();
}

PendingVaultKey::PendingVaultKey(const VaultKeyLines& lines, const vc::PassphraseSources& sources)
    : derivation_(std::async(std::launch::async, [passphrase = vc::readPassphrase(sources), lines] {
        return openVaultKey(passphrase, lines);
      })) {}

namespace {

NewVaultKey freshVaultKey(const PreparedPassphrase& prepared) {
  // The vault key is random, and the passphrase only wraps it into a slot bound to the new KDF
  // lines.
  NewVaultKey fresh{VaultKeyLines{prepared.params, {}, {}, {}, {}}, vc::newRandomVaultKey()};
  fresh.lines.check = vc::computeCheckValue(fresh.key);
  fresh.lines.passphraseSlot =
      vc::wrapVaultKey(prepared.wrappingKey, fresh.key, keyLineBinding(fresh.lines.params, vf::kPassphraseSlotKey));
  return fresh;
}

}  // namespace

// The costly wrapping-key derivation happens here, once, apart from making the vault key.
PreparedPassphrase preparePassphrase(const vc::SecureBuffer& passphrase) {
  const vc::KdfParams params = vc::newKdfParams();
  return {params, vc::passphraseWrappingKey(passphrase, params)};
}

NewVaultKey newVaultKey(const vc::SecureBuffer& passphrase, const vc::RecoveryKey* recovery) {
  return newVaultKey(preparePassphrase(passphrase), recovery);
}

NewVaultKey newVaultKey(const PreparedPassphrase& prepared, const vc::RecoveryKey* recovery) {
  NewVaultKey fresh = freshVaultKey(prepared);
  // Both recovery lines are made for the new key, each bound under its own key name.
  if (recovery != nullptr) {
    vc::RecoveryLines lines =
        vc::recoveryLinesFor(*recovery, fresh.key, keyLineBinding(fresh.lines.params, vf::kRecoveryPublicKey),
                             keyLineBinding(fresh.lines.params, vf::kRecoverySlotKey));
    fresh.lines.recoveryPublic = std::move(lines.publicKey);
    fresh.lines.recoverySlot = std::move(lines.slot);
  }
  return fresh;
}

NewVaultKey newVaultKey(const vc::PassphraseSources& sources) { return newVaultKey(vc::readNewPassphrase(sources)); }

NewVaultKey newVaultKeyKeepingRecovery(const PreparedPassphrase& prepared, const VaultKeyLines& oldLines,
                                       const vc::VaultKey& oldKey) {
  NewVaultKey fresh = freshVaultKey(prepared);
  // A vault with no recovery lines gets none.
  if (!oldLines.recoveryPublic) return fresh;
  // The old public line comes with its old binding, and the new key with both new bindings, so the
  // carried lines are bound to the new KDF lines.
  auto kept = vc::carryRecoveryLines(oldKey, *oldLines.recoveryPublic,
                                     keyLineBinding(oldLines.params, vf::kRecoveryPublicKey), fresh.key,
                                     keyLineBinding(fresh.lines.params, vf::kRecoveryPublicKey),
                                     keyLineBinding(fresh.lines.params, vf::kRecoverySlotKey));
  // Whole and bound (checked when the lines were read), so only a line
  // written under another key fails here: it never opened this vault.
  if (!kept) throw VaultReadError("Erro ao ler " + vault_path::vaultPath() +
                                  ": a linha recovery_public nao abre com a chave do vault");
  fresh.lines.recoveryPublic = std::move(kept->publicKey);
  fresh.lines.recoverySlot = std::move(kept->slot);
  return fresh;
}
