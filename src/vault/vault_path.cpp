/*
 * Resolves which file is the vault, from $KEYHOLD_VAULT or the default file name, and checks that
 * the directory the path names exists and is a directory before a command opens it.
 */
#include "vault/vault_path.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "vault/file_system.hpp"
#include "vault/vault_format.hpp"

namespace vault_path {

std::string vaultPath() {
  const char* chosen = std::getenv("KEYHOLD_VAULT");
  if (chosen == nullptr || *chosen == '\0') return std::string(vault_format::kVaultFileName);
  return chosen;
}

void checkVaultDirectory() {
  const std::string path = vaultPath();
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return;  // the current directory
  // A slash at position 0, as in "/v.khv", means the root directory; "data/v.khv" gives "data".
  const std::string directory = slash == 0 ? std::string("/") : path.substr(0, slash);
  struct stat info {};
  if (vault_fs::fileSystem().stat(directory.c_str(), &info) != 0) {
    const std::error_code why = vault_fs::lastError();
    // A missing directory gets its own message; any other stat failure carries the system's
    // reason.
    if (why == std::errc::no_such_file_or_directory)
      throw std::runtime_error("o diretorio do vault nao existe: " + directory);
    throw std::runtime_error("o diretorio do vault nao pode ser usado: " + directory + " (" + why.message() + ")");
  }
  if (!S_ISDIR(info.st_mode)) throw std::runtime_error("o diretorio do vault nao e um diretorio: " + directory);
}

}  // namespace vault_path
