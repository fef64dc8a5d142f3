#pragma once
// Where the readers get vault bytes: the vault file through the file-system
// seam, or bytes in memory (tests, fuzzing). Reading is by offset, so a
// reader can jump over data blocks and come back without seeking.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "vault/file_system.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_path.hpp"

// A vault that could be opened but not read: never taken for its end.
class VaultReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class VaultSource {
 public:
  virtual ~VaultSource() = default;
  // Bytes in the vault when it was opened; later appends are not seen.
  virtual std::uint64_t length() const = 0;
  // Up to `size` bytes at `offset`, fewer only past length(). Throws VaultReadError.
  virtual std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) = 0;
};

class VaultFile final : public VaultSource {
 public:
  // The vault opened for reading. Nothing when it is missing, unreadable or
  // not a regular file (the commands' refusal), with `why` telling which;
  // VaultReadError for any other failure, such as an I/O error.
  // An import still being written (a writer's lock on the vault's end) is
  // not part of what is read: length() stops where it begins.
  static std::optional<VaultFile> open(const std::string& path, std::error_code& why);
  static std::optional<VaultFile> open(const std::string& path = vault_path::vaultPath());
  static std::optional<VaultFile> open(std::error_code& why) { return open(vault_path::vaultPath(), why); }
  // The same over a descriptor already open on the vault (a writer's, so
  // that a command opens the vault once). Throws VaultReadError.
  static VaultFile adopt(vault_fs::FileHandle handle, const std::string& path);

  std::uint64_t length() const override { return length_; }
  // Whether a writer was appending an import when the vault was opened.
  bool importBeingWritten() const { return importBeingWritten_; }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override;
  const std::string& path() const { return path_; }
  // The open file (a rewrite copies from it without reading it through us).
  int descriptor() const { return handle_.get(); }

  // Takes the writers' exclusive lock on this file, waiting for a writer to
  // finish, and checks that the path still names it (a rewrite may have
  // replaced it). False, with the lock let go, when it does not.
  // Throws VaultReadError when the lock cannot be taken.
  bool lockExclusive();
  void unlock() noexcept;

 private:
  VaultFile(vault_fs::FileHandle handle, std::uint64_t length, std::string path)
      : handle_(std::move(handle)), length_(length), path_(std::move(path)) {}
  vault_fs::FileHandle handle_;
  std::uint64_t length_;
  std::string path_;
  bool importBeingWritten_ = false;
};

// A refusal's fixed words with the system's reason added when the vault is
// there but cannot be read: "Vault nao encontrado." for a missing vault,
// "Vault nao encontrado. (Permission denied)" for one that is not ours.
std::string withOpenReason(std::string_view words, const std::error_code& why);

class MemoryVault final : public VaultSource {
 public:
  explicit MemoryVault(std::string_view bytes) : bytes_(bytes) {}
  std::uint64_t length() const override { return bytes_.size(); }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override;

 private:
  std::string_view bytes_;
};

// "Erro ao ler vault.khv: reason" as an exception.
[[noreturn]] void throwVaultReadError(const std::string& path, const std::error_code& error);
