#include "vault/file_system.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace vault_fs {

namespace {

constexpr mode_t kPrivateFileMode = 0600;
constexpr mode_t kPrivateDirMode = 0700;

template <typename Call>
auto retryOnInterrupt(Call call) {
  for (;;) {
    auto result = call();
    if (result >= 0 || errno != EINTR) return result;
  }
}

}  // namespace

std::error_code lastError() { return {errno, std::generic_category()}; }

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

std::error_code FileHandle::close() {
  if (fd_ < 0) return {};
  // A close interrupted by a signal has still released the descriptor on Linux.
  const int result = ::close(release());
  if (result != 0 && errno != EINTR) return lastError();
  return {};
}

std::optional<LockedAppendFile> LockedAppendFile::open(const std::string& path, std::error_code& error) {
  // Read access lets the writer look at the last byte; a write-only vault
  // is still accepted for appending.
  auto openWith = [&](int access) {
    return retryOnInterrupt(
        [&] { return ::open(path.c_str(), access | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, kPrivateFileMode); });
  };
  bool readable = true;
  int fd = openWith(O_RDWR);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = openWith(O_WRONLY);
  }
  if (fd < 0) {
    error = lastError();
    return std::nullopt;
  }
  FileHandle handle(fd);
  if (retryOnInterrupt([&] { return ::flock(fd, LOCK_EX); }) != 0) {
    error = lastError();
    return std::nullopt;
  }
  return LockedAppendFile(std::move(handle), readable);
}

std::error_code LockedAppendFile::append(const std::vector<std::string_view>& pieces) {
  std::vector<iovec> vec;
  vec.reserve(pieces.size());
  for (std::string_view piece : pieces)
    if (!piece.empty()) vec.push_back({const_cast<char*>(piece.data()), piece.size()});
  std::size_t first = 0;
  while (first < vec.size()) {
    const int count = static_cast<int>(std::min<std::size_t>(vec.size() - first, IOV_MAX));
    const ssize_t written = retryOnInterrupt([&] { return ::writev(handle_.get(), &vec[first], count); });
    if (written < 0) return lastError();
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

bool LockedAppendFile::endsAtLineStart() {
  struct stat info {};
  if (::fstat(handle_.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) return true;
  char last = '\n';
  if (!readable_ || ::pread(handle_.get(), &last, 1, info.st_size - 1) != 1) return true;
  return last == '\n';
}

std::error_code LockedAppendFile::sync() { return syncFile(handle_.get()); }

std::error_code LockedAppendFile::close() { return handle_.close(); }

std::optional<FileHandle> openRegularForReading(const std::string& path, std::error_code& error) {
  const int fd = retryOnInterrupt(
      [&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
  if (fd < 0) {
    error = lastError();
    return std::nullopt;
  }
  FileHandle handle(fd);
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = lastError();
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = std::make_error_code(S_ISDIR(info.st_mode) ? std::errc::is_a_directory : std::errc::invalid_argument);
    return std::nullopt;
  }
  // Non-blocking only guarded the open against a FIFO swapped in; read normally.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return handle;
}

bool readToEnd(int fd, std::vector<char>& bytes, std::error_code& error) {
  bytes.clear();
  struct stat info {};
  std::size_t capacity = 64 * 1024;
  if (::fstat(fd, &info) == 0 && info.st_size > 0) capacity = static_cast<std::size_t>(info.st_size) + 1;
  bytes.resize(capacity);
  std::size_t used = 0;
  for (;;) {
    if (used == bytes.size()) bytes.resize(bytes.size() * 2);
    const ssize_t got = retryOnInterrupt([&] { return ::read(fd, bytes.data() + used, bytes.size() - used); });
    if (got < 0) {
      error = lastError();
      return false;
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return true;
}

std::optional<std::uint64_t> fileSize(int fd, std::error_code& error) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    error = lastError();
    return std::nullopt;
  }
  return static_cast<std::uint64_t>(info.st_size);
}

std::uint64_t readAt(int fd, std::uint64_t offset, char* buffer, std::uint64_t size, std::error_code& error) {
  std::uint64_t done = 0;
  while (done < size) {
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, 1U << 30));
    const ssize_t got =
        retryOnInterrupt([&] { return ::pread(fd, buffer + done, chunk, static_cast<off_t>(offset + done)); });
    if (got < 0) {
      error = lastError();
      break;
    }
    if (got == 0) break;
    done += static_cast<std::uint64_t>(got);
  }
  return done;
}

std::optional<FileHandle> createExclusive(const std::string& path, std::error_code& error) {
  if (path.find('\0') != std::string::npos) {
    error = std::make_error_code(std::errc::invalid_argument);
    return std::nullopt;
  }
  const int fd = retryOnInterrupt([&] {
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kPrivateFileMode);
  });
  if (fd < 0) {
    error = lastError();
    return std::nullopt;
  }
  return FileHandle(fd);
}

std::optional<FileHandle> createTemporaryIn(const std::string& directory, std::string& path, std::error_code& error) {
  std::string pattern = directory + "/.keyhold-restore-XXXXXX";
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);  // mode 0600
  if (fd < 0) {
    error = lastError();
    return std::nullopt;
  }
  path = pattern;
  return FileHandle(fd);
}

std::error_code writeAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const std::size_t chunk = std::min<std::size_t>(size, 1U << 30);
    const ssize_t written = retryOnInterrupt([&] { return ::write(fd, data, chunk); });
    if (written < 0) return lastError();
    if (written == 0) return std::make_error_code(std::errc::io_error);
    data += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

std::error_code syncFile(int fd) {
  if (retryOnInterrupt([&] { return ::fsync(fd); }) == 0) return {};
  // Special files (a terminal, /dev/null) cannot be synced; their writes are done.
  if (errno == EINVAL || errno == EROFS) return {};
  return lastError();
}

std::error_code syncDirectory(const std::string& path) {
  const int fd = retryOnInterrupt([&] { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  // A directory the user may write but not read cannot be opened to sync;
  // the file's own data is synced already, so that is not a failure.
  if (fd < 0) return errno == EACCES ? std::error_code{} : lastError();
  FileHandle handle(fd);
  if (std::error_code error = syncFile(fd)) return error;
  return handle.close();
}

std::error_code makeDirectory(const std::string& path) {
  if (::mkdir(path.c_str(), kPrivateDirMode) == 0) return {};
  const std::error_code error = lastError();
  struct stat info {};
  if (error == std::errc::file_exists && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return {};
  return error;
}

std::error_code makeDirectories(const std::string& path) {
  if (path.empty()) return std::make_error_code(std::errc::no_such_file_or_directory);
  // Create each prefix that ends before a separator, then the whole path.
  for (std::size_t cut = path.find('/', 1); cut != std::string::npos; cut = path.find('/', cut + 1)) {
    if (path[cut - 1] == '/') continue;
    if (std::error_code error = makeDirectory(path.substr(0, cut))) return error;
  }
  return makeDirectory(path);
}

std::error_code replaceFile(const std::string& from, const std::string& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return lastError();
  return {};
}

void removeFile(const std::string& path) noexcept { ::unlink(path.c_str()); }

}  // namespace vault_fs
