#pragma once
// A file system for tests that remembers what a power cut would keep. Calls
// go to the real file system, but a file's bytes count as on disk only once
// that file is fsynced, and a name made or removed in a directory (create,
// link, rename, unlink, mkdir, rmdir) only once that directory is synced;
// a syncfs makes everything under the root durable at once.
// A crash at call N fails that call and every later one with EIO, doing
// nothing, so no cleanup can mend what the crash left; applyCrash() then
// turns the real files under the root into what the disk would hold after
// the power came back. Safe to call from several threads.

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "vault/file_system.hpp"

namespace testing_support {

class CrashFileSystem final : public vault_fs::FileSystem {
 public:
  // What the files under `root` (a directory) hold now counts as on disk.
  explicit CrashFileSystem(const std::string& root);

  // 0 crashes nowhere; otherwise the call with that number (from 1) is the
  // first one that does not happen.
  long crashAt = 0;
  // 0 fails nothing; otherwise the call with that number fails with EIO,
  // doing nothing, and the calls after it go on (an ordinary I/O error).
  long failAt = 0;
  // Refuse unnamed temporary files (O_TMPFILE), as some file systems do.
  bool refuseUnnamedFiles = false;

  long calls() const;
  // The name of every call, in order.
  std::vector<std::string> log() const;

  enum class Loss {
    DropUnsynced,    // bytes written since a file's last sync are gone
    // Of the bytes a file grew by since its last sync, the first half
    // stays, even when the file was cut back later (the cut not synced);
    // and of the names made or removed in a directory since its last sync,
    // the first half of the changes (rounded up) stays.
    KeepTornPrefix,
  };
  // Makes the files under the root what the disk holds after a crash at
  // `crashAt`, or now when the run made fewer calls. Once only.
  void applyCrash(Loss loss);

  int open(const char* path, int flags, mode_t mode) override;
  ssize_t read(int fd, void* buffer, std::size_t size) override;
  ssize_t pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t writev(int fd, const iovec* pieces, int count) override;
  ssize_t pwrite(int fd, const void* buffer, std::size_t size, off_t offset) override;
  int fsync(int fd) override;
  // Makes every file and name under the root durable.
  int syncfs(int fd) override;
  int ftruncate(int fd, off_t length) override;
  int setAppend(int fd, bool append) override;
  int fstat(int fd, struct stat* info) override;
  int fchmod(int fd, mode_t mode) override;
  int lstat(const char* path, struct stat* info) override;
  int recordLock(int fd, int command, struct ::flock* lock) override;
  int stat(const char* path, struct stat* info) override;
  int flock(int fd, int operation) override;
  int close(int fd) override;
  int rename(const char* from, const char* to) override;
  int linkat(int fromDir, const char* from, int toDir, const char* to, int flags) override;
  int mkdir(const char* path, mode_t mode) override;
  int rmdir(const char* path) override;
  int unlink(const char* path) override;
  int listDirectory(const char* path, std::vector<std::string>& names) override;

 private:
  // A file or directory, however many names it has.
  struct Node {
    bool directory = false;
    dev_t device = 0;
    ino_t inode = 0;
    std::string synced;                 // a file's bytes as of its last sync
    bool dirty = false;                 // written since then
    std::optional<std::string> atCrash;  // its bytes when the crash came
    std::string longest;                 // its longest bytes since the sync, before a cut
  };

  bool enter(const std::string& call);
  std::optional<std::string> underRoot(const char* path) const;
  int addNode(bool directory, int fd);
  int nodeOfFd(int fd) const;
  void markDirty(int fd);
  void syncDirectoryEntries(const std::string& directory);
  void setName(const std::string& name, int id);  // id 0 removes the name
  void captureAtCrash();
  std::string afterCrash(const Node& node, Loss loss) const;

  std::string root_;
  std::string workingDirectory_;
  mutable std::mutex mutex_;
  long calls_ = 0;
  std::vector<std::string> log_;
  bool crashed_ = false;
  bool applied_ = false;
  std::map<int, Node> nodes_;
  int nextNode_ = 1;
  // Names under the root (relative to it) and their nodes: as the running
  // program sees them, and as the disk holds them.
  std::map<std::string, int> current_;
  std::map<std::string, int> durable_;
  // Per directory, the changes to its names since its last sync, in order.
  std::map<std::string, std::vector<std::pair<std::string, int>>> unsyncedNames_;
  std::map<int, int> fileFds_;                // open descriptor -> node
  std::map<int, std::string> directoryFds_;  // open descriptor -> directory under the root
};

}  // namespace testing_support
