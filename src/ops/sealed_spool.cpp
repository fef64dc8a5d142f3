/*
 * Opens one unnamed read-write file for sealed bytes and reads and writes it by offset, throwing
 * runtime_error on any failure.
 */
#include "ops/sealed_spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <stdexcept>

namespace {

[[noreturn]] void throwSpoolError(const std::error_code& error) {
  throw std::runtime_error("Erro ao preparar a copia cifrada: " + error.message());
}

}  // namespace

SealedSpool::SealedSpool(const std::string& directory) {
  auto& fs = vault_fs::fileSystem();
  int fd = fs.open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // These are the errors open gives where the kernel or file system has no O_TMPFILE; any other
  // error fails at once.
  if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
    static std::mt19937_64 generator{std::random_device{}()};
    for (;;) {
      // A random name, retried while one already exists; it is unlinked at once so the file has no
      // name.
      const std::string path = directory + "/.keyhold-spool-" + std::to_string(generator());
      fd = fs.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd >= 0) {
        if (fs.unlink(path.c_str()) != 0) {
          const std::error_code error = vault_fs::lastError();
          ::close(fd);
          throwSpoolError(error);
        }
        break;
      }
      if (errno != EEXIST) break;
    }
  }
  if (fd < 0) throwSpoolError(vault_fs::lastError());
  handle_ = vault_fs::FileHandle(fd);
}

void SealedSpool::writeAt(std::uint64_t offset, std::string_view bytes) {
  if (std::error_code error = vault_fs::writeAllAt(handle_.get(), bytes, offset)) throwSpoolError(error);
}

void SealedSpool::readAt(std::uint64_t offset, char* buffer, std::size_t size) {
  std::error_code error;
  const auto got = vault_fs::readAt(handle_.get(), offset, buffer, size, error);
  if (!got) throwSpoolError(error);
  // A short read counts as a failure, reported as an I/O error.
  if (*got != size) throwSpoolError(std::make_error_code(std::errc::io_error));
}
