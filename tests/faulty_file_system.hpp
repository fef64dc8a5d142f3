#pragma once
// A file system for tests: it passes every call to the real one and counts
// them, and it can fail the Nth call with a chosen errno, or let a hook see
// and change each call. Put in force with vault_fs::ScopedFileSystem.

#include <cerrno>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "vault/file_system.hpp"

namespace testing_support {

class FaultyFileSystem final : public vault_fs::FileSystem {
 public:
  // 0 fails nothing; otherwise the call with that number (from 1) fails.
  long failAt = 0;
  int failWith = EIO;
  long calls = 0;
  std::vector<std::string> log;  // the name of every call, in order
  std::uint64_t preadBytes = 0;  // bytes read by offset (how the vault is read)
  // Runs before each read; may change what was read.
  std::function<void(int fd, char* buffer, ssize_t got)> afterRead;

  int open(const char* path, int flags, mode_t mode) override {
    return step("open " + std::string(path)) ? -1 : real().open(path, flags, mode);
  }
  ssize_t read(int fd, void* buffer, std::size_t size) override {
    if (step("read")) return -1;
    const ssize_t got = real().read(fd, buffer, size);
    if (afterRead && got > 0) afterRead(fd, static_cast<char*>(buffer), got);
    return got;
  }
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    if (step("pread")) return -1;
    const ssize_t got = real().pread(fd, buffer, size, offset);
    if (got > 0) preadBytes += static_cast<std::uint64_t>(got);
    return got;
  }
  ssize_t writev(int fd, const iovec* pieces, int count) override {
    return step("writev") ? -1 : real().writev(fd, pieces, count);
  }
  ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) override {
    return step("pwrite") ? -1 : real().pwrite(fd, buffer, size, offset);
  }
  int fsync(int fd) override { return step("fsync") ? -1 : real().fsync(fd); }
  int syncfs(int fd) override { return step("syncfs") ? -1 : real().syncfs(fd); }
  int ftruncate(int fd, off_t length) override { return step("ftruncate") ? -1 : real().ftruncate(fd, length); }
  int setAppend(int fd, bool append) override { return step("setAppend") ? -1 : real().setAppend(fd, append); }
  int fstat(int fd, struct stat* info) override { return step("fstat") ? -1 : real().fstat(fd, info); }
  int fchmod(int fd, mode_t mode) override { return step("fchmod") ? -1 : real().fchmod(fd, mode); }
  int stat(const char* path, struct stat* info) override {
    return step("stat " + std::string(path)) ? -1 : real().stat(path, info);
  }
  int lstat(const char* path, struct stat* info) override {
    return step("lstat " + std::string(path)) ? -1 : real().lstat(path, info);
  }
  int flock(int fd, int operation) override { return step("flock") ? -1 : real().flock(fd, operation); }
  int recordLock(int fd, int command, struct ::flock* lock) override {
    return step("recordLock") ? -1 : real().recordLock(fd, command, lock);
  }
  int close(int fd) override { return step("close") ? -1 : real().close(fd); }
  int rename(const char* from, const char* to) override {
    return step("rename " + std::string(to)) ? -1 : real().rename(from, to);
  }
  int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) override {
    return step("linkat " + std::string(to)) ? -1 : real().linkat(fromDir, from, toDir, to, flags);
  }
  int mkdir(const char* path, mode_t mode) override {
    return step("mkdir " + std::string(path)) ? -1 : real().mkdir(path, mode);
  }
  int rmdir(const char* path) override { return step("rmdir " + std::string(path)) ? -1 : real().rmdir(path); }
  int unlink(const char* path) override { return step("unlink " + std::string(path)) ? -1 : real().unlink(path); }
  int listDirectory(const char* path, std::vector<std::string>& names) override {
    return step("listDirectory " + std::string(path)) ? -1 : real().listDirectory(path, names);
  }

  // A hook to fail calls by name instead of number: return an errno to fail.
  std::function<int(const std::string& call)> failWhen;

 private:
  static vault_fs::FileSystem& real() { return vault_fs::posixFileSystem(); }
  std::mutex mutex_;
  // Calls may come from several threads (an encrypted import seals on workers).
  bool step(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++calls;
    log.push_back(name);
    int error = 0;
    if (calls == failAt) error = failWith;
    if (error == 0 && failWhen) error = failWhen(name);
    if (error == 0) return false;
    errno = error;
    return true;
  }
};

}  // namespace testing_support
