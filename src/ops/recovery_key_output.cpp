/*
 * Checks where a recovery key may go before it is made, then writes it to a new file or shows it
 * on the terminal, and removes that file again if the change it belonged to fails.
 */
#include "ops/recovery_key_output.hpp"

#include <fcntl.h>

#include <cerrno>
#include <ostream>
#include <stdexcept>

#include "vault/file_system.hpp"

namespace vc = vault_crypto;

std::optional<std::string> recoveryKeyOutputRefusal(const std::optional<std::string>& output, const Console& console) {
  if (!output) {
    // Shown on a terminal only: sent down a pipe or into a file it could
    // land on disk, in clear, without the owner meaning it to.
    if (!console.outTerminal)
      return "a chave de recuperacao so e mostrada num terminal: use --output ARQUIVO para grava-la num arquivo";
    return std::nullopt;
  }
  if (output->empty()) return "--output: nome de arquivo vazio";
  struct stat info {};
  // lstat does not follow links, so a link, even a dangling one, counts as existing.
  if (vault_fs::fileSystem().lstat(output->c_str(), &info) == 0)
    return *output + " ja existe: nada foi alterado (a chave de recuperacao nunca e gravada sobre outro arquivo)";
  return std::nullopt;
}

namespace {

void writeKeyFile(const vc::RecoveryKey& key, const std::string& path) {
  auto& fs = vault_fs::fileSystem();
  auto failed = [&](const std::error_code& error) {
    return std::runtime_error("Erro ao gravar " + path + ": " + error.message());
  };
  // Never through a link, never over a file: the key goes only where asked.
  vault_fs::FileHandle file(fs.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file.valid()) throw failed(vault_fs::lastError());
  const vc::SecureBuffer text = vc::formatRecoveryKey(key);
  std::error_code error = vault_fs::writeAll(file.get(), {text.text(), "\n"});
  if (!error) error = vault_fs::syncFile(file.get());
  if (!error) error = file.close();
  // Syncing the directory makes the new name durable, not only the file's bytes.
  if (!error) error = vault_fs::syncDirectory(vault_fs::parentDirectory(path));
  // Reached only after the open succeeded, so the file removed is the one just created here.
  if (error) {
    withdrawRecoveryKeyFile(path);
    throw failed(error);
  }
}

}  // namespace

void handOverRecoveryKey(const vc::RecoveryKey& key, const std::optional<std::string>& output,
                         const Console& console) {
  if (output) {
    writeKeyFile(key, *output);
    console.out << "[Keyhold] Chave de recuperacao gravada em " << console.forOut(*output)
                << " (modo 0600): guarde-a longe deste computador.\n";
    return;
  }
  const vc::SecureBuffer text = vc::formatRecoveryKey(key);
  console.out << "[Keyhold] Chave de recuperacao (anote-a e guarde-a longe deste computador; ela nao sera "
                 "mostrada de novo):\n\n    "
              << text.text() << "\n\n";
  console.out.flush();
}

void withdrawRecoveryKeyFile(const std::string& output) noexcept {
  // The result is ignored: there is nothing more to do when the file is already gone.
  vault_fs::fileSystem().unlink(output.c_str());
}
