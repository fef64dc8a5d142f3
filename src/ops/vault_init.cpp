#include "ops/vault_init.hpp"

#include <cerrno>
#include <filesystem>
#include <optional>
#include <ostream>

#include "ops/recovery_key_output.hpp"
#include "ops/vault_encryption.hpp"
#include "ops/vault_record.hpp"
#include "vault/file_system.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_writer.hpp"

namespace {

CommandResult refuseNonEmpty(const Console& console) {
  console.err << "[Keyhold] " << console.forErr(vault_path::vaultPath())
              << " ja existe e nao esta vazio: nada foi alterado.\n";
  return CommandResult::Refused;
}

}  // namespace

CommandResult initVault(bool encrypt, const std::optional<RecoveryKeyRequest>& recoveryKey, const Console& console,
                        const vault_crypto::PassphraseSources& sources) {
  const std::string path = vault_path::vaultPath();
  // Refused before any passphrase is asked for.
  struct stat info {};
  if (vault_fs::fileSystem().stat(path.c_str(), &info) == 0) {
    if (!S_ISREG(info.st_mode)) {
      console.err << vaultOpenRefusal(vault_fs::notRegularFile(info.st_mode)) << "\n";
      return CommandResult::Refused;
    }
    if (info.st_size > 0) return refuseNonEmpty(console);
  } else if (errno != ENOENT) {
    throw std::filesystem::filesystem_error("status", path, vault_fs::lastError());
  }

  // Opened before the passphrase is asked: a vault.khv that cannot be one
  // (a FIFO, a link to nothing) is refused at once.
  std::error_code error;
  std::optional<VaultAppender> vault = VaultAppender::prepare(path, error);
  if (!vault) {
    console.err << vaultOpenRefusal(error) << "\n";
    return CommandResult::Refused;
  }
  std::optional<NewVaultKey> fresh;
  std::optional<vault_crypto::RecoveryKey> recovery;
  if (recoveryKey) {
    if (!encrypt) throw std::invalid_argument("a recovery key needs an encrypted vault");
    if (std::optional<std::string> refusal = recoveryKeyOutputRefusal(recoveryKey->output, console)) {
      console.err << "[Keyhold] " << console.forErr(*refusal) << "\n";
      return CommandResult::Refused;
    }
    recovery.emplace(vault_crypto::generateRecoveryKey());
  }
  if (encrypt)
    fresh.emplace(newVaultKey(vault_crypto::readNewPassphrase(sources), recovery ? &*recovery : nullptr));

  if ((error = vault->lock())) {
    console.err << vaultOpenRefusal(error) << "\n";
    return CommandResult::Refused;
  }
  // Another writer may have come first while the passphrase was typed.
  if (vault->startLength() != 0) return refuseNonEmpty(console);
  const bool keyFile = recovery && recoveryKey->output;
  bool keyFileWritten = false;
  try {
    if (fresh) {
      const auto lines = composeVaultKeyLines(fresh->lines);
      vault->beginVault(lines);
      // The key's file before the vault is committed: a vault whose
      // recovery key could not be kept is not made.
      if (keyFile) {
        handOverRecoveryKey(*recovery, recoveryKey->output, console);
        keyFileWritten = true;
      }
      // This machine knows the vault's lines from its first moment on.
      std::vector<std::pair<std::string, std::string>> vaultLines;
      for (const auto& [key, value] : lines) vaultLines.emplace_back(key, value);
      VaultWatch watch(fresh->lines.params.salt, vaultLines, path);
      vault->commit([&] { watch.moveForward(0, vault_crypto::ChainLink{}); });
      for (const std::string& warning : watch.takeWarnings())
        console.err << "[Keyhold] Aviso: " << console.forErr(warning) << "\n";
    } else {
      vault->commit();
    }
  } catch (...) {
    if (keyFileWritten) withdrawRecoveryKeyFile(*recoveryKey->output);
    vault->rollback();
    throw;
  }
  console.out << "[Keyhold] Vault pronto: " << console.forOut(path) << (encrypt ? " (cifrado)" : " (sem cifra)")
              << "\n";
  if (recovery && !keyFile) handOverRecoveryKey(*recovery, {}, console);
  return CommandResult::Completed;
}
