/*
 * Decides per entry and per import whether a stored file may be handed back, unlocking the key
 * lazily. key() checks the key lines, unlocks, builds the import chain and its positions, and
 * passes warnings to warn_; authenticity() checks each import once against that chain and caches
 * it for refusal(), importRefusal() and opening().
 */
#include "ops/read_guard.hpp"

#include <algorithm>

#include "crypto/header_values.hpp"
#include "ops/vault_record.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_source.hpp"

namespace vc = vault_crypto;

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
  // A chained entry also needs the link its import chains from, which opening() gives only for an
  // authentic import.
  return entry.cipher != vc::kChainedCipherName || opening.chainsFrom != nullptr;
}

ReadGuard::ReadGuard(VaultSource& vault, const VaultFraming& framing, const vc::PassphraseSources* passphrases,
                     Warn warn)
    : vault_(vault),
      framing_(framing),
      passphrases_(passphrases),
      keyLines_(readVaultKeyLines(vault)),
      warn_(std::move(warn)) {
  // Key lines alone or a single sealed entry make the vault encrypted, so stripping the key lines
  // does not make sealed entries pass as plaintext ones.
  encrypted_ = keyLines_.has_value() || vaultHoldsSealedEntries(framing);
}

std::optional<std::string> ReadGuard::foreign(const VaultEntry& entry) const {
  if (!encrypted_) return std::nullopt;
  return foreignEntryReason(entry);
}

const vc::VaultKey& ReadGuard::key() {
  if (!key_) {
    if (!keyLines_)
      throw VaultReadError("Erro ao ler " + vault_path::vaultPath() +
                           ": as linhas de criptografia do vault estao danificadas (entradas cifradas num vault sem "
                           "linhas de chave)");
    // The key lines are checked before any passphrase is asked for; their warnings are reported
    // only after unlocking succeeds.
    VaultWatch watch(keyLines_->params.salt, framing_.vaultLines);
    watch.checkKeyLines();
    key_ = unlockVault(*keyLines_, passphrases_ != nullptr ? *passphrases_ : vc::PassphraseSources::fromProcess());
    chain_.emplace(*key_, framing_.vaultLines);
    positions_ = chain_->positions(framing_.imports);
    std::vector<std::string> warnings = watch.takeWarnings();
    if (std::optional<std::string> rollback = watch.rollback(storedChain(framing_.imports)))
      warnings.push_back(*rollback);
    if (warn_)
      for (const std::string& warning : warnings) warn_(warning);
  }
  return *key_;
}

void ReadGuard::unlockFor(const std::vector<const VaultEntry*>& entries) {
  if (std::any_of(entries.begin(), entries.end(),
                  [&](const VaultEntry* entry) { return !entry->cipher.empty() && !foreign(*entry); }))
    key();
}

const ImportAuthenticity& ReadGuard::authenticity(int number) {
  key();
  const auto found = checked_.find(number);
  if (found != checked_.end()) return found->second;
  // Import numbers start at 1; a number outside the imports makes at() throw std::out_of_range.
  const auto index = static_cast<std::size_t>(number - 1);
  // checked_ is a std::map, so the stored value keeps its address and the chainsFrom pointer
  // opening() hands out stays valid for the guard's life.
  return checked_[number] = chain_->check(vault_, framing_.imports.at(index), positions_.at(index));
}

std::optional<std::string> ReadGuard::refusal(int number, const VaultEntry& entry) {
  if (!encrypted_) return std::nullopt;
  if (auto why = foreign(entry)) return why;
  switch (authenticity(number).status) {
    case Authenticity::Authentic:
      return std::nullopt;
    // In a legacy import only chained entries are refused, reported as forged; other ciphers open.
    case Authenticity::Legacy:
      // Written before imports carried authenticators: opened as then.
      if (entry.cipher == vc::kChainedCipherName) break;
      return std::nullopt;
    case Authenticity::Torn:
      return "importacao " + std::to_string(number) + " esta incompleta (interrompida antes do fim)";
    case Authenticity::Forged:
      break;
  }
  return forgedImportText(number);
}

std::optional<std::string> ReadGuard::importRefusal(int number) {
  if (!encrypted_) return std::nullopt;
  // Only a forged import is refused whole; a torn one is refused entry by entry in refusal().
  if (authenticity(number).status == Authenticity::Forged) return forgedImportText(number);
  return std::nullopt;
}

EntryOpening ReadGuard::opening(int number) {
  if (!encrypted_) return {};
  const ImportAuthenticity& checked = authenticity(number);
  // Without an authentic import chainsFrom is null, so opens() rejects chained entries of legacy
  // imports.
  return EntryOpening{&key(), checked.status == Authenticity::Authentic ? &checked.chainsFrom : nullptr};
}
