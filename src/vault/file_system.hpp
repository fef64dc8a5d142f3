#pragma once
// The vault subsystem's only door to POSIX: open flags, modes, locks, syncs.
// Everything else in the vault code speaks in these terms.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vault_fs {

// Owns one file descriptor.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle();
  FileHandle(FileHandle&& other) noexcept : fd_(other.release()) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now and reports the close's own error (which can carry a deferred write failure).
  std::error_code close();

 private:
  int fd_ = -1;
};

std::error_code lastError();

// The vault opened for appending, created with mode 0600 when missing, and
// held under an exclusive advisory lock until closed: concurrent imports
// wait for each other instead of interleaving their blocks.
class LockedAppendFile {
 public:
  // Returns nothing and sets `error` when the file cannot be opened or locked.
  static std::optional<LockedAppendFile> open(const std::string& path, std::error_code& error);

  // Appends the pieces in order with as few system calls as possible; the
  // whole sequence reaches the file before the call returns.
  std::error_code append(const std::vector<std::string_view>& pieces);
  // True when the file is empty or its last byte is a line feed.
  bool endsAtLineStart();
  // Data and metadata on stable storage.
  std::error_code sync();
  std::error_code close();

 private:
  LockedAppendFile(FileHandle handle, bool readable) : handle_(std::move(handle)), readable_(readable) {}
  FileHandle handle_;
  bool readable_;
};

// Opens a regular file (following links) for reading; nothing when it cannot
// be opened or is not a regular file.
std::optional<FileHandle> openRegularForReading(const std::string& path, std::error_code& error);

// The whole remaining contents of `fd`; false with `error` on a read failure.
bool readToEnd(int fd, std::vector<char>& bytes, std::error_code& error);

// Size of an open file.
std::optional<std::uint64_t> fileSize(int fd, std::error_code& error);

// Reads exactly `size` bytes at `offset`; returns the number actually read.
std::uint64_t readAt(int fd, std::uint64_t offset, char* buffer, std::uint64_t size, std::error_code& error);

// Creates `path` only if nothing (not even a dangling link) is there, mode 0600.
std::optional<FileHandle> createExclusive(const std::string& path, std::error_code& error);

// A fresh, uniquely named file in `directory`, mode 0600; its path in `path`.
std::optional<FileHandle> createTemporaryIn(const std::string& directory, std::string& path, std::error_code& error);

std::error_code writeAll(int fd, const char* data, std::size_t size);
std::error_code syncFile(int fd);
// Syncs a directory, so a file just created or renamed in it stays there
// after a crash.
std::error_code syncDirectory(const std::string& path);

// mkdir with mode 0700; an existing directory (links followed) is fine.
std::error_code makeDirectory(const std::string& path);
// makeDirectory for every missing component of `path`.
std::error_code makeDirectories(const std::string& path);

// rename(2): replaces whatever is at `to` (a link is replaced, never followed).
std::error_code replaceFile(const std::string& from, const std::string& to);
void removeFile(const std::string& path) noexcept;

}  // namespace vault_fs
