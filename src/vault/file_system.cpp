/*
 * Puts POSIX calls behind the FileSystem interface. PosixFileSystem retries calls that a signal
 * interrupts. fileSystem() returns the replacement installed by the innermost ScopedFileSystem, or
 * the process-wide Posix instance when none is installed, so every helper here goes through
 * whichever is current. On top of that interface sit several helpers: opening a regular file for
 * reading without blocking on a FIFO, reads and writes that carry on after short transfers, fsync
 * of files and directories, creation of private directories, and error codes of their own category
 * for paths that are not regular files.
 */
#include "vault/file_system.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/vfs.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vault_fs {

namespace {

constexpr mode_t kPrivateDirMode = 0700;

// The call is reissued only while it returns a negative value with errno EINTR; a non-negative
// result or any other error is returned as it is.
template <typename Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

// Whether the running kernel is at least major.minor.
bool kernelAtLeast(int major, int minor) {
  // A release such as "5.10.0-1" parses as 5 and 10, and 5.10 is at least 5.8. An unreadable
  // release gives false, which makes syncfs refuse.
  utsname names{};
  if (::uname(&names) != 0) return false;
  int hasMajor = 0, hasMinor = 0;
  if (std::sscanf(names.release, "%d.%d", &hasMajor, &hasMinor) != 2) return false;
  return hasMajor > major || (hasMajor == major && hasMinor >= minor);
}

// File systems whose syncfs writes and syncs every file itself. Elsewhere
// it may only hand the bytes on (FUSE without its sync request, network
// file systems) or leave errors of the layer below unsaid (overlays), while
// an fsync per file reaches the disk.
bool syncsWhole(decltype(statfs::f_type) type) {
  switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2 and ext3 too
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case F2FS_SUPER_MAGIC:
    case TMPFS_MAGIC:
      return true;
    default:
      return false;
  }
}

class PosixFileSystem final : public FileSystem {
 public:
  int open(const char* path, int flags, mode_t mode) override {
    return retryOnInterrupt([&] { return ::open(path, flags, mode); });
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    return retryOnInterrupt([&] { return ::read(fd, buffer, size); });
  }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return retryOnInterrupt([&] { return ::pread(fd, buffer, size, offset); });
  }
  ssize_t writev(int fd, const iovec* pieces, int count) override {
    return retryOnInterrupt([&] { return ::writev(fd, pieces, count); });
  }
  ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) override {
    return retryOnInterrupt([&] { return ::pwrite(fd, buffer, size, offset); });
  }
  int fsync(int fd) override { return retryOnInterrupt([&] { return ::fsync(fd); }); }
  ssize_t copyRange(int from, off_t fromOffset, int to, off_t toOffset, std::size_t size) override {
    // The offsets are this function's own copies, so the kernel advancing them does not reach the
    // caller.
    const ssize_t copied =
        retryOnInterrupt([&] { return ::copy_file_range(from, &fromOffset, to, &toOffset, size, 0); });
    // Across file systems, or where the kernel cannot: by hand.
    if (copied < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
      return FileSystem::copyRange(from, fromOffset, to, toOffset, size);
    return copied;
  }
  int syncfs(int fd) override {
    // Computed once per process. Below 5.8, or on a file system not listed in syncsWhole, the call
    // returns -1 with ENOSYS, so a success always comes from a real syncfs.
    static const bool reportsErrors = kernelAtLeast(5, 8);
    struct statfs kind {};
    if (::fstatfs(fd, &kind) != 0) return -1;
    if (!reportsErrors || !syncsWhole(kind.f_type)) {
      errno = ENOSYS;
      return -1;
    }
    return retryOnInterrupt([&] { return ::syncfs(fd); });
  }
  int ftruncate(int fd, off_t length) override { return retryOnInterrupt([&] { return ::ftruncate(fd, length); }); }
  // Only O_APPEND is set or cleared; the other status flags are kept.
  int setAppend(int fd, bool append) override {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0) return -1;
    return ::fcntl(fd, F_SETFL, append ? flags | O_APPEND : flags & ~O_APPEND);
  }
  int fstat(int fd, struct stat* info) override { return ::fstat(fd, info); }
  int fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int stat(const char* path, struct stat* info) override { return ::stat(path, info); }
  int lstat(const char* path, struct stat* info) override { return ::lstat(path, info); }
  int flock(int fd, int operation) override { return retryOnInterrupt([&] { return ::flock(fd, operation); }); }
  int recordLock(int fd, int command, struct ::flock* lock) override {
    return retryOnInterrupt([&] { return ::fcntl(fd, command, lock); });
  }
  int close(int fd) override {
    // A close interrupted by a signal has still released the descriptor on Linux.
    const int result = ::close(fd);
    return result != 0 && errno == EINTR ? 0 : result;
  }
  int rename(const char* from, const char* to) override { return ::rename(from, to); }
  int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) override {
    return ::linkat(fromDir, from, toDir, to, flags);
  }
  int mkdir(const char* path, mode_t mode) override { return ::mkdir(path, mode); }
  int rmdir(const char* path) override { return ::rmdir(path); }
  int unlink(const char* path) override { return ::unlink(path); }
  // The "." and ".." entries are left out. Resetting errno before each readdir tells the end of
  // the listing apart from a read error.
  int listDirectory(const char* path, std::vector<std::string>& names) override {
    names.clear();
    DIR* directory = ::opendir(path);
    if (directory == nullptr) return -1;
    int result = 0;
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(directory);
      if (entry == nullptr) {
        if (errno != 0) result = -1;
        break;
      }
      const std::string_view name(entry->d_name);
      if (name != "." && name != "..") names.emplace_back(name);
    }
    // Saved around closedir so the caller sees the error that readdir set.
    const int savedErrno = errno;
    ::closedir(directory);
    errno = savedErrno;
    return result;
  }
};

// The replacement installed by the innermost ScopedFileSystem; null means the Posix instance.
FileSystem* current = nullptr;

}  // namespace

ssize_t FileSystem::readlink(const char* path, char* buffer, std::size_t size) {
  return ::readlink(path, buffer, size);
}

// One pread of up to 1 MiB, then pwrite until that piece is written. Returns the count copied, 0
// at the end of the source and -1 on error, so a 3 MiB request copies only the first 1 MiB.
ssize_t FileSystem::copyRange(int from, off_t fromOffset, int to, off_t toOffset, std::size_t size) {
  constexpr std::size_t kPiece = 1 << 20;
  std::vector<char> buffer(std::min(size, kPiece));
  const ssize_t got = pread(from, buffer.data(), buffer.size(), fromOffset);
  if (got <= 0) return got;
  for (ssize_t put = 0; put < got;) {
    const ssize_t wrote = pwrite(to, buffer.data() + put, static_cast<std::size_t>(got - put), toOffset + put);
    if (wrote < 0) return -1;
    put += wrote;
  }
  return got;
}

FileSystem& posixFileSystem() {
  static PosixFileSystem instance;
  return instance;
}

FileSystem& fileSystem() { return current != nullptr ? *current : posixFileSystem(); }

// Each scope restores the one it replaced, so nested scopes must end in reverse order.
ScopedFileSystem::ScopedFileSystem(FileSystem& replacement) : previous_(current) { current = &replacement; }
ScopedFileSystem::~ScopedFileSystem() { current = previous_; }

// "a/b/" gives "a", "file" gives ".", and "/x" and "/" both give "/".
std::string parentDirectory(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const std::size_t cut = path.rfind('/');
  if (cut == std::string::npos) return ".";
  return cut == 0 ? "/" : path.substr(0, cut);
}

// "dir" and "dir/" both join with "x" to "dir/x".
std::string joinPath(const std::string& directory, const std::string& name) {
  return !directory.empty() && directory.back() == '/' ? directory + name : directory + "/" + name;
}

std::error_code lastError() { return {errno, std::generic_category()}; }

namespace {

// Values start at 1 because an error_code whose value is 0 means no error.
enum class Kind { Fifo = 1, Directory, Device, Socket, Link, DanglingLink };

class KindCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "vault-file-kind"; }
  std::string message(int value) const override {
    switch (static_cast<Kind>(value)) {
      case Kind::Fifo: return "e um FIFO, nao um arquivo comum";
      case Kind::Directory: return "e um diretorio, nao um arquivo comum";
      case Kind::Device: return "e um dispositivo, nao um arquivo comum";
      case Kind::Socket: return "e um socket, nao um arquivo comum";
      case Kind::Link: return "nao e um arquivo comum";
      case Kind::DanglingLink: return "e um link simbolico sem destino";
    }
    return "nao e um arquivo comum";
  }
};

const KindCategory kindCategory;

}  // namespace

// Any mode not matched below, a symbolic link among them, keeps the generic Link message.
std::error_code notRegularFile(mode_t mode) {
  Kind kind = Kind::Link;
  if (S_ISFIFO(mode)) kind = Kind::Fifo;
  else if (S_ISDIR(mode)) kind = Kind::Directory;
  else if (S_ISCHR(mode) || S_ISBLK(mode)) kind = Kind::Device;
  else if (S_ISSOCK(mode)) kind = Kind::Socket;
  return {static_cast<int>(kind), kindCategory};
}

std::error_code danglingLink() { return {static_cast<int>(Kind::DanglingLink), kindCategory}; }

// Used after an open fails with ENOENT. lstat shows whether a link exists whose target is missing;
// ENOENT and ENOTDIR from lstat also mean a plain missing file.
std::error_code missingOrDangling(const std::string& path) {
  struct stat info {};
  if (fileSystem().lstat(path.c_str(), &info) != 0)
    return errno == ENOENT || errno == ENOTDIR ? std::make_error_code(std::errc::no_such_file_or_directory) : lastError();
  if (S_ISLNK(info.st_mode)) return danglingLink();
  return std::make_error_code(std::errc::no_such_file_or_directory);
}

// Closes directly and ignores the result; close() is the path that reports errors.
FileHandle::~FileHandle() {
  if (fd_ >= 0) ::close(fd_);
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

// The descriptor is released before closing, so the handle never closes it twice, even when close
// fails.
std::error_code FileHandle::close() {
  if (fd_ < 0) return {};
  if (fileSystem().close(release()) != 0) return lastError();
  return {};
}

std::optional<FileHandle> openRegularForReading(const std::string& path, struct stat& info, std::error_code& error) {
  // Non-blocking guards the open against a FIFO swapped in for the file.
  const int fd = fileSystem().open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  if (fd < 0) {
    error = errno == ENOENT ? missingOrDangling(path) : lastError();
    return std::nullopt;
  }
  FileHandle handle(fd);
  if (fileSystem().fstat(fd, &info) != 0) {
    error = lastError();
    return std::nullopt;
  }
  // The check runs on the descriptor already opened, so it applies to the file that will be read,
  // not to whatever the path names later.
  if (!S_ISREG(info.st_mode)) {
    error = notRegularFile(info.st_mode);
    return std::nullopt;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return handle;
}

// Loops until `size` bytes are read or the file ends, so a short count means the end. Example: a
// 10-byte file, offset 8, size 5 gives 2.
std::optional<std::size_t> readAt(int fd, std::uint64_t offset, char* buffer, std::size_t size,
                                  std::error_code& error) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = fileSystem().pread(fd, buffer + done, size - done, static_cast<off_t>(offset + done));
    if (got < 0) {
      error = lastError();
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// The same loop as readAt over the descriptor's current position, which advances by the bytes
// read.
std::optional<std::size_t> readSome(int fd, char* buffer, std::size_t size, std::error_code& error) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = fileSystem().read(fd, buffer + done, size - done);
    if (got < 0) {
      error = lastError();
      return std::nullopt;
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

// Empty pieces are dropped, and at most IOV_MAX pieces go to each writev.
std::error_code writeAll(int fd, const std::vector<std::string_view>& pieces) {
  std::vector<iovec> vec;
  vec.reserve(pieces.size());
  for (std::string_view piece : pieces)
    if (!piece.empty()) vec.push_back({const_cast<char*>(piece.data()), piece.size()});
  std::size_t first = 0;
  while (first < vec.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(vec.size() - first, IOV_MAX));
    const ssize_t written = fileSystem().writev(fd, &vec[first], count);
    if (written < 0) return lastError();
    // A write of zero bytes becomes io_error, so the loop cannot spin without progress.
    if (written == 0) return std::make_error_code(std::errc::io_error);
    // Drop what was written and go on with the rest of a short write.
    auto left = static_cast<std::size_t>(written);
    while (first < vec.size() && left >= vec[first].iov_len) left -= vec[first++].iov_len;
    if (first < vec.size()) {
      vec[first].iov_base = static_cast<char*>(vec[first].iov_base) + left;
      vec[first].iov_len -= left;
    }
  }
  return {};
}

std::error_code writeAllAt(int fd, std::string_view bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t written = fileSystem().pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (written < 0) return lastError();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    bytes.remove_prefix(static_cast<std::size_t>(written));
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

// Any failure is returned as is, EINVAL and EROFS included.
std::error_code syncFile(int fd) {
  // Every failure counts, EINVAL and EROFS too: the vault is a regular file,
  // and one that cannot be synced is not known to be on the disk.
  if (fileSystem().fsync(fd) == 0) return {};
  return lastError();
}

// Fsyncs the directory itself so that names newly created in it are made durable.
std::error_code syncDirectory(const std::string& path) {
  const int fd = fileSystem().open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  // A directory the user may write but not read cannot be opened to sync;
  // the file's own data is synced already, so that is not a failure.
  if (fd < 0) return errno == EACCES ? std::error_code{} : lastError();
  FileHandle handle(fd);
  if (std::error_code error = syncFile(fd)) return error;
  // A close error is reported too.
  return handle.close();
}

// Creates the directory with mode 0700. An existing directory is a success with `created` false;
// an existing non-directory returns EEXIST.
std::error_code makeDirectory(const std::string& path, bool* created) {
  if (created != nullptr) *created = false;
  if (fileSystem().mkdir(path.c_str(), kPrivateDirMode) == 0) {
    if (created != nullptr) *created = true;
    return {};
  }
  const std::error_code error = lastError();
  if (error != std::errc::file_exists) return error;
  struct stat info {};
  // A dangling link is what is in the way: say that, not that its target is missing.
  if (fileSystem().stat(path.c_str(), &info) != 0) return errno == ENOENT ? error : lastError();
  return S_ISDIR(info.st_mode) ? std::error_code{} : error;
}

// "a/b/c" creates "a", "a/b", then "a/b/c". The search starts at index 1, so "/x/y" never tries
// "/". In "a//b" the second slash is skipped. `created` gets only the directories made by this
// call, in order.
std::error_code makeDirectories(const std::string& path, std::vector<std::string>* created) {
  // An empty path is refused as missing.
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  auto make = [&](const std::string& prefix) {
    bool made = false;
    const std::error_code error = makeDirectory(prefix, &made);
    if (made && created != nullptr) created->push_back(prefix);
    return error;
  };
  // Create each prefix that ends before a separator, then the whole path.
  for (std::size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1)) {
    if (path[cut - 1] == '/') continue;
    if (std::error_code error = make(path.substr(0, cut))) return error;
  }
  return make(path);
}

}  // namespace vault_fs
