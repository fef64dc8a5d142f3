#include "ops/key_commands.hpp"

#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>

#include "ops/open_vault.hpp"
#include "ops/vault_encryption.hpp"
#include "ops/vault_reseal.hpp"
#include "ops/vault_rewrite.hpp"
#include "ops/vault_warnings.hpp"
#include "vault/vault_path.hpp"

namespace vc = vault_crypto;

namespace {

constexpr std::string_view kMissingWords = "Vault nao encontrado.";

// A secret read once and given again when the vault, opened anew under
// its lock, asks for it.
class RememberedSecret final : public vc::PassphraseTerminal {
 public:
  explicit RememberedSecret(const vc::SecureBuffer& secret) : secret_(secret) {}
  vc::SecureBuffer askHidden(std::string_view) override { return vc::SecureBuffer::copyOf(secret_.text()); }

 private:
  const vc::SecureBuffer& secret_;
};

vc::PassphraseSources remembered(const vc::SecureBuffer& secret) {
  vc::PassphraseSources sources;
  sources.openTerminal = [&secret] { return std::make_unique<RememberedSecret>(secret); };
  return sources;
}

CommandResult refuse(const Console& console, const std::string& line) {
  console.err << "[Keyhold] " << console.forErr(line) << "\n";
  return CommandResult::Refused;
}

std::string notEncryptedText() {
  return vault_path::vaultPath() + " nao e cifrado: cifre-o com keyhold encrypt.";
}

// The vault's secret and the key it opened, checked before the lock is taken.
struct CheckedSecret {
  vc::SecureBuffer secret;
  VaultKeyLines lines;
  vc::VaultKey key;
};

// Asks for the vault's secret and derives its key on a thread of its own
// while `meanwhile` runs (the new passphrase is asked then), before
// anything is locked: a wrong one is thrown (WrongPassphrase) with nothing
// changed. Nothing after a refusal.
std::optional<CheckedSecret> checkedSecret(const Console& console, const vc::PassphraseSources& current,
                                           const std::function<void(const vc::SecureBuffer&)>& meanwhile) {
  std::optional<OpenVault> vault = openForCommand(console, kMissingWords, nullptr, false);
  if (!vault) return std::nullopt;
  if (!vault->encrypted()) {
    refuse(console, notEncryptedText());
    return std::nullopt;
  }
  vc::SecureBuffer secret = vc::readPassphrase(current);
  const vc::PassphraseSources again = remembered(secret);
  vault->setPassphrases(&again);
  vault->beginUnlock();
  meanwhile(secret);
  const vc::VaultKey& key = vault->key();
  return CheckedSecret{std::move(secret), *vault->keyLines(), vc::VaultKey(vc::SecureBuffer::copyOf(key.bytes().bytes()))};
}

// Every import must be the key holder's: a forged or torn one would be
// authenticated anew by the rewrite, passed off as genuine.
void requireAuthentic(OpenVault& vault) {
  const std::vector<ImportAuthenticity>& walked = vault.authenticity();
  for (std::size_t i = 0; i < walked.size(); ++i) {
    if (walked[i].status == Authenticity::Forged)
      throw std::runtime_error(forgedImportText(static_cast<int>(i) + 1) + "; nada foi alterado");
    if (walked[i].status == Authenticity::Torn)
      throw std::runtime_error("importacao " + std::to_string(i + 1) +
                               " esta incompleta (interrompida antes do fim); nada foi alterado");
  }
}

// The vault written anew under the key `makeKey` gives, with the lock held
// throughout; the old vault, when encrypted, is opened with the key
// `checked` opened (or its secret again, if the vault's lines changed).
// Nothing after a refusal.
std::optional<ResealCounts> rekey(const Console& console, const CheckedSecret* checked,
                                  const std::function<NewVaultKey(OpenVault&)>& makeKey) {
  std::optional<vc::PassphraseSources> again;
  if (checked != nullptr) again = remembered(checked->secret);
  std::optional<VaultRewrite> rewrite = VaultRewrite::begin(
      console, kMissingWords, OpenVaultOptions{again ? &*again : nullptr, warningLine(console), {}});
  if (!rewrite) return std::nullopt;
  OpenVault& vault = rewrite->vault();
  // The vault may have been replaced while the passphrases were typed.
  const bool wantEncrypted = checked != nullptr;
  if (vault.encrypted() != wantEncrypted) {
    refuse(console, wantEncrypted ? notEncryptedText() : vault_path::vaultPath() + " ja e cifrado.");
    return std::nullopt;
  }
  if (wantEncrypted) {
    vault.takeKey(checked->lines, vc::VaultKey(vc::SecureBuffer::copyOf(checked->key.bytes().bytes())));
    vault.beginUnlock();
    vault.key();
    requireAuthentic(vault);
  }
  const NewVaultKey fresh = makeKey(vault);
  ResealCounts counts;
  rewrite->replace([&](RewriteOutput& out) { return resealVault(vault, fresh, out, counts); });
  return counts;
}

std::string sealedAgainText(const ResealCounts& counts) {
  return std::to_string(counts.imports) + " importacoes e " + std::to_string(counts.files) +
         " arquivos cifrados de novo sob uma chave nova";
}

}  // namespace

CommandResult changePassphrase(const Console& console, const vc::PassphraseSources& current,
                               const vc::PassphraseSources& fresh) {
  // The new passphrase's derivation runs beside the current one's.
  std::optional<vc::SecureBuffer> passphrase;
  std::future<PreparedPassphrase> prepared;
  const std::optional<CheckedSecret> checked = checkedSecret(console, current, [&](const vc::SecureBuffer&) {
    passphrase.emplace(vc::readNewPassphrase(fresh));
    prepared = std::async(std::launch::async, [&passphrase] { return preparePassphrase(*passphrase); });
  });
  if (!checked) return CommandResult::Refused;
  const PreparedPassphrase ready = prepared.get();
  const std::optional<ResealCounts> counts = rekey(console, &*checked, [&](OpenVault& vault) {
    return newVaultKeyKeepingRecovery(ready, *vault.keyLines(), vault.key());
  });
  if (!counts) return CommandResult::Refused;
  console.out << "[Keyhold] Senha trocada: " << sealedAgainText(*counts) << ".\n"
              << "[Keyhold] A senha antiga nao abre mais " << console.forOut(vault_path::vaultPath())
              << " (copias antigas do arquivo continuam abrindo com ela).\n";
  return CommandResult::Completed;
}

CommandResult issueRecoveryKey(const Console& console, const RecoveryKeyRequest& request,
                               const vc::PassphraseSources& current) {
  if (std::optional<std::string> refusal = recoveryKeyOutputRefusal(request.output, console))
    return refuse(console, *refusal);
  std::future<PreparedPassphrase> prepared;
  bool recoveryGiven = false;
  const std::optional<CheckedSecret> checked = checkedSecret(console, current, [&](const vc::SecureBuffer& secret) {
    recoveryGiven = vc::parseRecoveryKey(secret.text()).kind == vc::ParsedRecovery::Kind::Key;
    if (!recoveryGiven)
      prepared = std::async(std::launch::async, [&secret] { return preparePassphrase(secret); });
  });
  if (!checked) return CommandResult::Refused;
  // The new vault key is wrapped under the passphrase itself.
  if (recoveryGiven)
    return refuse(console, "keyhold recovery-key pede a senha, nao a chave de recuperacao (com ela, troque a senha: "
                           "keyhold passwd).");
  const PreparedPassphrase ready = prepared.get();
  const vc::RecoveryKey recovery = vc::generateRecoveryKey();
  // The key's file first: a vault whose new recovery key could not be kept
  // is not replaced, and a file for a change that failed is taken back.
  if (request.output) handOverRecoveryKey(recovery, request.output, console);
  std::optional<ResealCounts> counts;
  try {
    counts = rekey(console, &*checked, [&](OpenVault&) { return newVaultKey(ready, &recovery); });
  } catch (...) {
    if (request.output) withdrawRecoveryKeyFile(*request.output);
    throw;
  }
  if (!counts) {
    if (request.output) withdrawRecoveryKeyFile(*request.output);
    return CommandResult::Refused;
  }
  if (!request.output) handOverRecoveryKey(recovery, {}, console);
  console.out << "[Keyhold] Nova chave de recuperacao: a anterior, se havia, nao abre mais "
              << console.forOut(vault_path::vaultPath()) << "; " << sealedAgainText(*counts) << ".\n";
  return CommandResult::Completed;
}

CommandResult encryptVault(const Console& console, const vc::PassphraseSources& fresh) {
  {
    std::optional<OpenVault> vault = openForCommand(console, kMissingWords, nullptr, false);
    if (!vault) return CommandResult::Refused;
    if (vault->encrypted())
      return refuse(console, vault_path::vaultPath() + " ja e cifrado (para trocar a senha: keyhold passwd).");
  }
  // The slow derivation before the lock is taken.
  const PreparedPassphrase ready = preparePassphrase(vc::readNewPassphrase(fresh));
  const std::optional<ResealCounts> counts = rekey(console, nullptr, [&](OpenVault&) { return newVaultKey(ready); });
  if (!counts) return CommandResult::Refused;
  console.out << "[Keyhold] Vault cifrado: " << counts->imports << " importacoes e " << counts->files
              << " arquivos.\n";
  console.err << "[Keyhold] Aviso: copias antigas de " << console.forErr(vault_path::vaultPath())
              << " (backups, blocos livres do disco) ainda podem guardar as chaves em claro.\n";
  return CommandResult::Completed;
}
