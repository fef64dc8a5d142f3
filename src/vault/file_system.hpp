#pragma once
// The vault's only door to the operating system. Every call that can fail
// on a real disk (open, read, write, sync, truncate, rename, link, ...) goes
// through one FileSystem object, so tests can put one in place that fails
// any chosen call and check that the failure reaches the user.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vault_fs {

// The system calls, one virtual function each. The POSIX one retries on
// EINTR; every one returns -1 with errno set on failure, as the system does.
class FileSystem {
 public:
  virtual ~FileSystem() = default;
  virtual int open(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual ssize_t writev(int fd, const iovec* pieces, int count) = 0;
  virtual ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) = 0;
  virtual int fsync(int fd) = 0;
  // Every file of the file system that holds `fd` on stable storage, names
  // too, with any write-back failure since `fd` was opened reported. Where
  // the kernel would not report such failures (before Linux 5.8), or the
  // file system is not one known to sync whole (ext4, XFS, Btrfs, F2FS,
  // tmpfs), it is refused with ENOSYS, so a caller never takes silence for
  // success.
  virtual int syncfs(int fd) = 0;
  virtual int ftruncate(int fd, off_t length) = 0;
  // Turns O_APPEND on or off for an open file (pwrite ignores its offset
  // while O_APPEND is on).
  virtual int setAppend(int fd, bool append) = 0;
  virtual int fstat(int fd, struct stat* info) = 0;
  virtual int fchmod(int fd, mode_t mode) = 0;
  virtual int stat(const char* path, struct stat* info) = 0;  // follows links
  virtual int lstat(const char* path, struct stat* info) = 0;  // the link itself
  virtual int flock(int fd, int operation) = 0;
  // fcntl with an open-file-description record lock: F_OFD_SETLK or F_OFD_GETLK.
  virtual int recordLock(int fd, int command, struct ::flock* lock) = 0;
  virtual int close(int fd) = 0;
  virtual int rename(const char* from, const char* to) = 0;
  virtual int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) = 0;
  virtual int mkdir(const char* path, mode_t mode) = 0;
  virtual int rmdir(const char* path) = 0;
  virtual int unlink(const char* path) = 0;
  // The names in a directory (without "." and ".."), in the order the
  // system returns them.
  virtual int listDirectory(const char* path, std::vector<std::string>& names) = 0;
  // The target a symbolic link holds, not terminated. The system's own by
  // default: no test needs to fail it.
  virtual ssize_t readlink(const char* path, char* buffer, std::size_t size);
  // Copies up to `size` bytes of `from` at `fromOffset` to `to` at
  // `toOffset`; returns the count (0 at the end of `from`). By default
  // through pread and pwrite above, so a test's file system sees each
  // piece; the POSIX one lets the kernel copy (copy_file_range).
  virtual ssize_t copyRange(int from, off_t fromOffset, int to, off_t toOffset, std::size_t size);
};

FileSystem& posixFileSystem();
// The file system in force: the POSIX one unless a test replaced it.
FileSystem& fileSystem();

// Puts `replacement` in force for its lifetime.
class ScopedFileSystem {
 public:
  explicit ScopedFileSystem(FileSystem& replacement);
  ~ScopedFileSystem();
  ScopedFileSystem(const ScopedFileSystem&) = delete;
  ScopedFileSystem& operator=(const ScopedFileSystem&) = delete;

 private:
  FileSystem* previous_;
};

std::error_code lastError();

// `name` inside `directory`, as a path library joins them ("d" and "k"
// give "d/k", "d/" and "k" give "d/k").
std::string joinPath(const std::string& directory, const std::string& name);
// The directory that names `path` ("a/b" gives "a", "b" gives ".", "/b" gives "/").
std::string parentDirectory(std::string path);
// Why a path that is there is not a file the vault can be: "e um FIFO, nao
// um arquivo comum", ..., for the kind in `mode` (S_IFIFO, S_IFDIR, ...).
std::error_code notRegularFile(mode_t mode);
// A link whose target is missing ("link simbolico sem destino").
std::error_code danglingLink();
// After an open failed with ENOENT: danglingLink() when `path` is a link,
// else ENOENT itself.
std::error_code missingOrDangling(const std::string& path);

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
  // Closes now and reports the close's own error (which can carry a deferred
  // write failure). The destructor closes quietly: use it for files only read.
  std::error_code close();

 private:
  int fd_ = -1;
};

// Identity of a file: the same device and inode is the same file.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};
inline FileIdentity identityOf(const struct stat& info) { return {info.st_dev, info.st_ino}; }

// Opens a regular file (following links) for reading; nothing when it cannot
// be opened or is not a regular file. `info` gets its status.
std::optional<FileHandle> openRegularForReading(const std::string& path, struct stat& info, std::error_code& error);

// Reads up to `size` bytes at `offset`, fewer only at the end of the file.
// Returns the count, or nothing with `error` set.
std::optional<std::size_t> readAt(int fd, std::uint64_t offset, char* buffer, std::size_t size, std::error_code& error);
// Reads up to `size` bytes from the current position, fewer only at the end.
std::optional<std::size_t> readSome(int fd, char* buffer, std::size_t size, std::error_code& error);

// Writes every byte of every piece, going on after short writes.
std::error_code writeAll(int fd, const std::vector<std::string_view>& pieces);
// Writes every byte at `offset`, going on after short writes.
std::error_code writeAllAt(int fd, std::string_view bytes, std::uint64_t offset);
std::error_code syncFile(int fd);
// Syncs a directory, so a file just created, linked or renamed in it stays
// there after a crash.
std::error_code syncDirectory(const std::string& path);

// mkdir with mode 0700; an existing directory (links followed) is fine.
// `created` (if given) tells whether this call made it.
std::error_code makeDirectory(const std::string& path, bool* created = nullptr);
// makeDirectory for every missing component of `path`; `created` (if
// given) gets the ones this call made, outermost first.
std::error_code makeDirectories(const std::string& path, std::vector<std::string>* created = nullptr);

}  // namespace vault_fs
