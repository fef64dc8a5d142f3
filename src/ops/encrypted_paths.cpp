#include "ops/encrypted_paths.hpp"

#include <sodium.h>

#include <filesystem>
#include <stdexcept>

#include "crypto/header_values.hpp"
#include "crypto/sodium_init.hpp"
#include "ops/vault_record.hpp"
#include "vault/file_system.hpp"
#include "vault/timestamp.hpp"

namespace vc = vault_crypto;

namespace {

constexpr std::string_view kSeenKey = "seen=";
constexpr std::size_t kMostNoteBytes = 8192;

// The vault's path as this machine names it, whatever directory the command ran in.
std::string absolutePath(const std::string& vaultPath) {
  std::error_code error;
  const std::filesystem::path path = std::filesystem::weakly_canonical(std::filesystem::absolute(vaultPath), error);
  return error ? std::filesystem::absolute(vaultPath).lexically_normal().string() : path.string();
}

// Where the note of a path lives: named by a digest of the path.
std::string notePath(const std::string& directory, const std::string& vaultPath) {
  vc::ensureSodium();
  const std::string path = absolutePath(vaultPath);
  unsigned char digest[16];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(path.data()), path.size(), nullptr,
                     0);
  char hex[sizeof digest * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return vault_fs::joinPath(vault_fs::joinPath(directory, "paths"), hex);
}

// The date a note says its path was first seen encrypted; nothing without
// a note. A note there but unreadable is thrown when `strict`: whether the
// vault was seen encrypted must not be guessed.
std::optional<std::string> seenDate(const std::string& note, bool strict) {
  struct stat info {};
  std::error_code error;
  std::optional<vault_fs::FileHandle> file = vault_fs::openRegularForReading(note, info, error);
  if (!file) {
    if (!strict || !error || error == std::errc::no_such_file_or_directory) return std::nullopt;
    throw std::runtime_error("Erro ao ler " + note + ": " + error.message());
  }
  std::string text(kMostNoteBytes, '\0');
  const std::optional<std::size_t> got = vault_fs::readSome(file->get(), text.data(), text.size(), error);
  if (!got && strict) throw std::runtime_error("Erro ao ler " + note + ": " + error.message());
  text.resize(got.value_or(0));
  const std::size_t at = text.find(std::string("\n") + std::string(kSeenKey));
  if (at == std::string::npos) return std::string("data desconhecida");
  return text.substr(at + 1 + kSeenKey.size(), 10);
}

}  // namespace

void rememberEncryptedPath(const std::string& vaultPath, const vc::Salt& salt) {
  const std::string directory = keyholdStateDirectory();
  if (directory.empty()) return;
  const std::string note = notePath(directory, vaultPath);
  std::string text = "path=" + absolutePath(vaultPath) + "\n";
  // The first sighting's date stays: it says since when the vault was encrypted.
  const std::string seen = seenDate(note, true).value_or(currentTimestamp().substr(0, 10));
  text += "salt=" + vc::encodeSalt(salt) + "\n" + std::string(kSeenKey) + seen + "\n";
  writeStateFile(vault_fs::parentDirectory(note), note, text);
}

std::optional<std::string> downgradeRefusal(const std::string& vaultPath) {
  const std::string directory = keyholdStateDirectory();
  if (directory.empty()) return std::nullopt;
  const std::string note = notePath(directory, vaultPath);
  const std::optional<std::string> seen = seenDate(note, true);
  if (!seen) return std::nullopt;
  return vaultPath + " nao esta cifrado, mas este computador o viu cifrado em " + *seen +
         "; nada foi lido nem gravado (se a troca foi sua, apague " + note + ")";
}
