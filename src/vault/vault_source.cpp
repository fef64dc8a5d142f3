#include "vault/vault_source.hpp"

#include <cerrno>
#include <cstring>

void throwVaultReadError(const std::string& path, const std::error_code& error) {
  throw VaultReadError("Erro ao ler " + path + ": " + error.message());
}

std::optional<VaultFile> VaultFile::open(const std::string& path) {
  struct stat info {};
  std::error_code error;
  auto handle = vault_fs::openRegularForReading(path, info, error);
  if (!handle) {
    // These say the vault is not there for us; anything else is a failure
    // of a vault that is.
    static const std::errc kAbsent[] = {std::errc::no_such_file_or_directory, std::errc::permission_denied,
                                        std::errc::is_a_directory,           std::errc::invalid_argument,
                                        std::errc::not_a_directory,          std::errc::too_many_symbolic_link_levels,
                                        std::errc::filename_too_long};
    for (std::errc absent : kAbsent)
      if (error == absent) return std::nullopt;
    throw VaultReadError("Erro ao abrir " + path + ": " + error.message());
  }
  return VaultFile(std::move(*handle), static_cast<std::uint64_t>(info.st_size), path);
}

std::size_t VaultFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
  if (offset >= length_) return 0;
  if (size > length_ - offset) size = static_cast<std::size_t>(length_ - offset);
  std::error_code error;
  const auto got = vault_fs::readAt(handle_.get(), offset, buffer, size, error);
  if (!got) throwVaultReadError(path_, error);
  // A vault cut shorter while we read it is damage seen from here on, not an end.
  if (*got < size) throw VaultReadError("Erro ao ler " + path_ + ": o arquivo encolheu durante a leitura");
  return *got;
}

std::size_t MemoryVault::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
  if (offset >= bytes_.size()) return 0;
  const std::size_t count = std::min<std::size_t>(size, bytes_.size() - static_cast<std::size_t>(offset));
  std::memcpy(buffer, bytes_.data() + offset, count);
  return count;
}
