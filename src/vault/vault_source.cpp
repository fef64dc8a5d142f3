/*
 * Opens the vault for reading by offset, and gives the same offset reads over bytes held in
 * memory. Opening takes the file's size, whether from a path or from a descriptor already open,
 * then cuts it back to where a conflicting lock begins, so an import still being written stays out
 * of what readers see. Reads past the recorded length return nothing, and a read that comes back
 * short throws rather than passing for an early end. lockExclusive waits for the whole-file lock,
 * then checks that the path still names the file it locked.
 */
#include "vault/vault_source.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

void throwVaultReadError(const std::string& path, const std::error_code& error) {
  throw VaultReadError("Erro ao ler " + path + ": " + error.message());
}

namespace {

// Where an import being written begins: the start of a writer's lock on
// the vault's end (see VaultAppender::lock), if one is held. Asking never
// waits; a file system without such locks answers nothing.
std::optional<std::uint64_t> importBeingWrittenAt(int fd, std::uint64_t length, const std::string& path) {
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  // F_OFD_GETLK asks about a read lock over the whole file (a length of 0 runs to the end) and
  // reports a conflicting lock without waiting. EINVAL, ENOLCK and EOPNOTSUPP mean such locks are
  // not available, so no import is taken as being written.
  if (vault_fs::fileSystem().recordLock(fd, F_OFD_GETLK, &lock) != 0) {
    if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) return std::nullopt;
    throw VaultReadError("Erro ao ler " + path + ": " +
                         vault_fs::lastError().message());
  }
  if (lock.l_type == F_UNLCK) return std::nullopt;
  // A lock that starts past the size found at open does not extend the length: with a length of
  // 100 and a lock from 120, the length stays 100.
  return std::min<std::uint64_t>(length, static_cast<std::uint64_t>(lock.l_start));
}

}  // namespace

std::optional<VaultFile> VaultFile::open(const std::string& path, std::error_code& why) {
  struct stat info {};
  auto handle = vault_fs::openRegularForReading(path, info, why);
  if (!handle) {
    // These say the vault is not there for us; anything else is a failure
    // of a vault that is.
    static const std::errc kAbsent[] = {std::errc::no_such_file_or_directory, std::errc::permission_denied,
                                        std::errc::is_a_directory,           std::errc::not_a_directory,
                                        std::errc::too_many_symbolic_link_levels, std::errc::filename_too_long};
    if (why.category() != std::generic_category()) return std::nullopt;  // not a regular file, a dangling link
    for (std::errc absent : kAbsent)
      if (why == absent) return std::nullopt;
    throw VaultReadError("Erro ao abrir " + path + ": " + why.message());
  }
  // The length is fixed here, so appends made after this point stay unseen by this reader.
  VaultFile file(std::move(*handle), static_cast<std::uint64_t>(info.st_size), path);
  if (auto writing = importBeingWrittenAt(file.handle_.get(), file.length_, file.path_)) {
    file.length_ = *writing;
    file.importBeingWritten_ = true;
  }
  return file;
}

VaultFile VaultFile::adopt(vault_fs::FileHandle handle, const std::string& path) {
  struct stat info {};
  if (vault_fs::fileSystem().fstat(handle.get(), &info) != 0) throwVaultReadError(path, vault_fs::lastError());
  VaultFile file(std::move(handle), static_cast<std::uint64_t>(info.st_size), path);
  if (auto writing = importBeingWrittenAt(file.handle_.get(), file.length_, file.path_)) {
    file.length_ = *writing;
    file.importBeingWritten_ = true;
  }
  return file;
}

std::optional<VaultFile> VaultFile::open(const std::string& path) {
  std::error_code why;
  return open(path, why);
}

std::string withOpenReason(std::string_view words, const std::error_code& why) {
  std::string text(words);
  if (why && why != std::errc::no_such_file_or_directory) text += " (" + why.message() + ")";
  return text;
}

std::size_t VaultFile::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
  if (offset >= length_) return 0;
  // For example, with a length of 100, an offset of 90 and a size of 32, only 10 bytes are asked
  // for.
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

bool VaultFile::lockExclusive() {
  auto& fs = vault_fs::fileSystem();
  if (fs.flock(handle_.get(), LOCK_EX) != 0) throwVaultReadError(path_, vault_fs::lastError());
  struct stat held {}, named {};
  // The lock counts only if the open file still has a link and is the same file the path names
  // now. Otherwise the lock is let go, and the caller learns through false that the file was
  // replaced.
  if (fs.fstat(handle_.get(), &held) == 0 && fs.stat(path_.c_str(), &named) == 0 && held.st_nlink > 0 &&
      vault_fs::identityOf(held) == vault_fs::identityOf(named))
    return true;
  unlock();
  return false;
}

void VaultFile::unlock() noexcept { vault_fs::fileSystem().flock(handle_.get(), LOCK_UN); }
