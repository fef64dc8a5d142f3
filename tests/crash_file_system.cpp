/*
 * A FileSystem seam for tests. It passes each call to the real POSIX calls and models what a crash
 * would leave under a root directory. Every call is counted and logged by enter, which can fail
 * one chosen call, or every call from a crash point on, with EIO. Each file is a node holding its
 * last durable bytes, a dirty flag and bytes seen before a truncation. Names are kept as current_
 * (what the program sees) and durable_ (what directory syncs made lasting), with each directory's
 * pending name changes kept in order. applyCrash then rewrites the root into the chosen surviving
 * image.
 */
#include "crash_file_system.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

namespace {

// Every call reaches the disk through the real seam; this class only watches and, from the crash
// on, refuses.
vault_fs::FileSystem& real() { return vault_fs::posixFileSystem(); }

std::string parentOf(const std::string& name) {
  const std::size_t cut = name.rfind('/');
  return cut == std::string::npos ? std::string() : name.substr(0, cut);
}

// Reads the whole file with pread from offset 0, so the descriptor's own position is left alone.
// Returns false on any read error.
bool readWhole(int fd, std::string& bytes) {
  bytes.clear();
  char buffer[1 << 16];
  for (off_t at = 0;;) {
    const ssize_t got = ::pread(fd, buffer, sizeof buffer, at);
    // EBADF on the very first read is taken to mean a write-only descriptor; an EBADF later in the
    // read is a plain failure.
    if (got < 0 && errno == EBADF && at == 0) {
      // Opened for writing only: the same file, opened again for reading.
      const int reading = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_RDONLY | O_CLOEXEC);
      if (reading < 0) return false;
      const bool read = readWhole(reading, bytes);
      ::close(reading);
      return read;
    }
    if (got < 0) return false;
    if (got == 0) return true;
    bytes.append(buffer, static_cast<std::size_t>(got));
    at += got;
  }
}

bool readWhole(const std::string& path, std::string& bytes) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return false;
  const bool read = readWhole(fd, bytes);
  ::close(fd);
  return read;
}

}  // namespace

// The tree as found counts as durable. Each entry becomes a node, a regular file's bytes become
// its synced content, and every name is both current and durable.
CrashFileSystem::CrashFileSystem(const std::string& root)
    : root_(fs::absolute(root).lexically_normal().string()), workingDirectory_(fs::current_path().string()) {
  while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
  for (const auto& item : fs::recursive_directory_iterator(root_)) {
    struct stat info {};
    if (::lstat(item.path().c_str(), &info) != 0) throw std::runtime_error("cannot stat " + item.path().string());
    Node node;
    node.directory = S_ISDIR(info.st_mode);
    node.device = info.st_dev;
    node.inode = info.st_ino;
    if (S_ISREG(info.st_mode) && !readWhole(item.path().string(), node.synced))
      throw std::runtime_error("cannot read " + item.path().string());
    const int id = nextNode_++;
    nodes_[id] = std::move(node);
    // Names are relative to the root, e.g. "a/b" for root/a/b.
    const std::string name = fs::relative(item.path(), root_).string();
    current_[name] = id;
    durable_[name] = id;
  }
}

long CrashFileSystem::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> CrashFileSystem::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

// Counts the call; false (errno EIO) from the crash on. Called holding the lock.
bool CrashFileSystem::enter(const std::string& call) {
  ++calls_;
  log_.push_back(call);
  // failAt makes that one call fail with EIO, but only when it comes before the crash point; the
  // calls after it go through. A crashAt of 0 means no crash.
  if (calls_ == failAt && (crashAt == 0 || calls_ < crashAt)) {
    errno = EIO;
    return false;
  }
  if (crashAt == 0 || calls_ < crashAt) return true;
  // The first call at or past crashAt is the crash. Files are captured here, while their
  // descriptors are still open.
  if (!crashed_) {
    crashed_ = true;
    captureAtCrash();
  }
  errno = EIO;
  return false;
}

// The name of `path` relative to the root ("" for the root itself); nothing outside it.
std::optional<std::string> CrashFileSystem::underRoot(const char* path) const {
  fs::path full(path);
  // A relative path is resolved against the working directory noted at construction, not the
  // current one.
  if (full.is_relative()) full = fs::path(workingDirectory_) / full;
  std::string normal = full.lexically_normal().string();
  while (normal.size() > 1 && normal.back() == '/') normal.pop_back();
  if (normal == root_) return std::string();
  // For root /r, "/r/a/" gives "a". "/rx/a" shares the prefix but has no '/' after it, so it gives
  // nullopt.
  if (normal.size() > root_.size() && normal.compare(0, root_.size(), root_) == 0 && normal[root_.size()] == '/')
    return normal.substr(root_.size() + 1);
  return std::nullopt;
}

int CrashFileSystem::addNode(bool directory, int fd) {
  struct stat info {};
  // With fd -1, as mkdir passes, the device and inode stay 0.
  if (fd >= 0) ::fstat(fd, &info);
  const int id = nextNode_++;
  Node& node = nodes_[id];
  node.directory = directory;
  node.device = info.st_dev;
  node.inode = info.st_ino;
  return id;
}

int CrashFileSystem::nodeOfFd(int fd) const {
  const auto found = fileFds_.find(fd);
  // 0 stands for a descriptor the model does not follow: one outside the root, a directory, or a
  // file it never knew.
  return found == fileFds_.end() ? 0 : found->second;
}

void CrashFileSystem::markDirty(int fd) {
  if (const int id = nodeOfFd(fd)) nodes_[id].dirty = true;
}

void CrashFileSystem::setName(const std::string& name, int id) {
  if (id != 0) current_[name] = id;
  else current_.erase(name);
  // Every change, removals included (id 0), waits in order under its parent directory until that
  // directory is synced. Top-level names wait under "".
  unsyncedNames_[parentOf(name)].emplace_back(name, id);
}

// A synced directory's list of names is now the one on disk.
void CrashFileSystem::syncDirectoryEntries(const std::string& directory) {
  unsyncedNames_.erase(directory);
  // Only direct children are affected: their durable names are replaced by the current ones, so
  // the removals and additions in this directory become durable together.
  for (auto it = durable_.begin(); it != durable_.end();)
    it = parentOf(it->first) == directory ? durable_.erase(it) : std::next(it);
  for (const auto& [name, id] : current_)
    if (parentOf(name) == directory) durable_[name] = id;
}

// The bytes of every file the disk names that was written since its sync,
// read while the program still holds them open.
void CrashFileSystem::captureAtCrash() {
  std::set<int> wanted;
  // Only dirty nodes need their bytes at the crash, because clean ones are rebuilt from synced.
  for (const auto& [name, id] : durable_)
    if (nodes_[id].dirty) wanted.insert(id);
  for (const auto& [directory, changes] : unsyncedNames_)
    for (const auto& [name, id] : changes)
      if (id != 0 && nodes_[id].dirty) wanted.insert(id);
  for (const int id : wanted) {
    Node& node = nodes_[id];
    auto same = [&](const struct stat& info) { return info.st_dev == node.device && info.st_ino == node.inode; };
    std::string bytes;
    for (const auto& [fd, fdNode] : fileFds_) {
      struct stat info {};
      // An open descriptor is tried first, checked by device and inode, since the name may already
      // point elsewhere or be gone.
      if (fdNode == id && ::fstat(fd, &info) == 0 && same(info) && readWhole(fd, bytes)) {
        node.atCrash = bytes;
        break;
      }
    }
    if (node.atCrash) continue;
    for (const auto& [name, nameNode] : current_) {
      struct stat info {};
      const std::string path = root_ + "/" + name;
      if (nameNode == id && ::lstat(path.c_str(), &info) == 0 && same(info) && readWhole(path, bytes)) {
        node.atCrash = bytes;
        break;
      }
    }
  }
}

std::string CrashFileSystem::afterCrash(const Node& node, Loss loss) const {
  // DropUnsynced, or a clean file, loses every write since the last sync.
  if (loss == Loss::DropUnsynced || !node.dirty) return node.synced;
  // Takes the longer of what the file held at the crash and what it held before a later
  // truncation.
  const std::string& now = node.atCrash && node.atCrash->size() > node.longest.size() ? *node.atCrash : node.longest;
  // Content that does not extend the synced bytes, such as an overwrite in place or a shorter
  // file, falls back to the synced bytes.
  if (now.size() <= node.synced.size() || now.compare(0, node.synced.size(), node.synced) != 0) return node.synced;
  // A torn write keeps half of the unsynced tail, rounded down. With 10 synced bytes and 25 bytes
  // now, it keeps 10 + 15/2 = 17 bytes.
  return now.substr(0, node.synced.size() + (now.size() - node.synced.size()) / 2);
}

void CrashFileSystem::applyCrash(Loss loss) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (applied_) throw std::logic_error("applyCrash called twice");
  applied_ = true;
  // A crash that never came through enter is taken at this point.
  if (!crashed_) {
    crashed_ = true;
    captureAtCrash();
  }
  std::map<std::string, int> names = durable_;
  if (loss == Loss::KeepTornPrefix) {
    for (const auto& [directory, changes] : unsyncedNames_) {
      // A torn directory keeps the first half of its pending changes, rounded up: 3 changes keep
      // 2, and 1 change keeps 1.
      for (std::size_t i = 0; i < (changes.size() + 1) / 2; ++i) {
        const auto& [name, id] = changes[i];
        if (id != 0) names[name] = id;
        else names.erase(name);
      }
    }
  }
  // A name survives when its directory and every one above it do.
  std::map<std::string, int> image;
  for (const auto& [name, id] : names) {
    const std::string parent = parentOf(name);
    // The map puts a parent before its children, so the parent's survival is decided first. A name
    // under a file or under a lost directory is dropped.
    if (parent.empty() || (image.count(parent) && nodes_.at(image.at(parent)).directory)) image[name] = id;
  }
  std::vector<fs::path> stray;
  for (const auto& item : fs::recursive_directory_iterator(root_)) {
    const std::string name = fs::relative(item.path(), root_).string();
    const auto kept = image.find(name);
    // Anything on disk with no surviving name, any symlink, or anything of the wrong kind is
    // removed. The paths are gathered first so that removals do not disturb the walk.
    if (kept == image.end() || item.is_symlink() || nodes_.at(kept->second).directory != item.is_directory())
      stray.push_back(item.path());
  }
  for (const fs::path& path : stray) fs::remove_all(path);
  for (const auto& [name, id] : image) {  // parents sort before their children
    const fs::path path = fs::path(root_) / name;
    const Node& node = nodes_.at(id);
    if (node.directory) {
      fs::create_directory(path);
      continue;
    }
    const std::string bytes = afterCrash(node, loss);
    std::string now;
    // A file that already holds the right bytes is left untouched.
    if (readWhole(path.string(), now) && now == bytes) continue;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
  }
}

int CrashFileSystem::open(const char* path, int flags, mode_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("open " + std::string(path))) return -1;
  // O_TMPFILE shares bits with O_DIRECTORY, so the whole mask must match.
  const bool unnamed = (flags & O_TMPFILE) == O_TMPFILE;
  if (unnamed && refuseUnnamedFiles) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const std::optional<std::string> name = underRoot(path);
  struct stat before {};
  // Whether the name existed beforehand decides below whether this open created a new file.
  const bool existed = ::lstat(path, &before) == 0;
  const int fd = real().open(path, flags, mode);
  if (fd < 0) return fd;
  fileFds_.erase(fd);  // a number the real close freed may come back
  directoryFds_.erase(fd);
  // Paths outside the root pass through untracked.
  if (!name) return fd;
  struct stat info {};
  ::fstat(fd, &info);
  if (unnamed) {
    fileFds_[fd] = addNode(false, fd);
  } else if (S_ISDIR(info.st_mode)) {
    directoryFds_[fd] = *name;
  } else {
    int id = 0;
    // A file this call created gets a new node and a pending name. An existing name keeps its
    // node, so later writes dirty that same content.
    if (!existed && (flags & O_CREAT) != 0) {
      id = addNode(false, fd);
      setName(*name, id);
    } else if (const auto known = current_.find(*name); known != current_.end()) {
      id = known->second;
    }
    if (id != 0) {
      fileFds_[fd] = id;
      // Truncation on open discards bytes, which counts as an unsynced change.
      if ((flags & O_TRUNC) != 0) nodes_[id].dirty = true;
    }
  }
  return fd;
}

ssize_t CrashFileSystem::read(int fd, void* buffer, std::size_t size) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enter("read") ? real().read(fd, buffer, size) : -1;
}

ssize_t CrashFileSystem::pread(int fd, void* buffer, std::size_t size, off_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enter("pread") ? real().pread(fd, buffer, size, offset) : -1;
}

ssize_t CrashFileSystem::writev(int fd, const iovec* pieces, int count) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("writev")) return -1;
  const ssize_t written = real().writev(fd, pieces, count);
  // Only a write that wrote something dirties the file.
  if (written > 0) markDirty(fd);
  return written;
}

ssize_t CrashFileSystem::pwrite(int fd, const void* buffer, std::size_t size, off_t offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("pwrite")) return -1;
  const ssize_t written = real().pwrite(fd, buffer, size, offset);
  if (written > 0) markDirty(fd);
  return written;
}

int CrashFileSystem::fsync(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("fsync")) return -1;
  const int result = real().fsync(fd);
  if (result != 0) return result;
  if (const auto directory = directoryFds_.find(fd); directory != directoryFds_.end()) {
    // A directory sync makes its name changes durable. A file sync makes the file's bytes durable
    // but not its name.
    syncDirectoryEntries(directory->second);
  } else if (const int id = nodeOfFd(fd)) {
    Node& node = nodes_[id];
    // The synced bytes are read back from the descriptor, not rebuilt from the writes.
    if (!readWhole(fd, node.synced)) throw std::runtime_error("cannot read a synced file back");
    node.dirty = false;
    node.longest.clear();
  }
  return result;
}

int CrashFileSystem::syncfs(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("syncfs")) return -1;
  // The system call itself, not the seam's: the model syncs whole whatever
  // file system the tests run on.
  const int result = ::syncfs(fd);
  if (result != 0) return result;
  // Every written file, through a descriptor still open or a name it has.
  for (auto& [id, node] : nodes_) {
    if (node.directory || !node.dirty) continue;
    std::string bytes;
    bool read = false;
    for (const auto& [open, fdNode] : fileFds_)
      if (fdNode == id && (read = readWhole(open, bytes))) break;
    for (auto name = current_.begin(); !read && name != current_.end(); ++name)
      if (name->second == id) read = readWhole(root_ + "/" + name->first, bytes);
    // A node whose bytes could be read is now fully synced.
    if (!read) continue;  // neither open nor named: nothing of it can come back
    node.synced = std::move(bytes);
    node.dirty = false;
    node.longest.clear();
  }
  unsyncedNames_.clear();
  // Every pending name change becomes durable at once.
  durable_ = current_;
  return result;
}

int CrashFileSystem::ftruncate(int fd, off_t length) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("ftruncate")) return -1;
  // Bytes cut off may have reached the disk before the cut: keep them in mind.
  if (const int id = nodeOfFd(fd)) {
    Node& node = nodes_[id];
    struct stat info {};
    std::string bytes;
    // Bytes are kept only when the cut shortens a dirty file beyond what longest already holds.
    // For example, a 100-byte file cut to 0 keeps all 100 bytes in longest.
    if (node.dirty && ::fstat(fd, &info) == 0 && info.st_size > length &&
        static_cast<std::size_t>(info.st_size) > node.longest.size() && readWhole(fd, bytes))
      node.longest = std::move(bytes);
  }
  const int result = real().ftruncate(fd, length);
  if (result == 0) markDirty(fd);
  return result;
}

int CrashFileSystem::setAppend(int fd, bool append) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enter("setAppend") ? real().setAppend(fd, append) : -1;
}

int CrashFileSystem::fstat(int fd, struct stat* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enter("fstat") ? real().fstat(fd, info) : -1;
}

int CrashFileSystem::fchmod(int fd, mode_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enter("fchmod") ? real().fchmod(fd, mode) : -1;
}

int CrashFileSystem::lstat(const char* path, struct stat* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enter("lstat") ? real().lstat(path, info) : -1;
}

// A lock is no disk state: nothing of it survives a crash to model.
int CrashFileSystem::recordLock(int fd, int command, struct ::flock* record) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enter("recordLock") ? real().recordLock(fd, command, record) : -1;
}

int CrashFileSystem::stat(const char* path, struct stat* info) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enter("stat " + std::string(path)) ? real().stat(path, info) : -1;
}

int CrashFileSystem::flock(int fd, int operation) {
  std::lock_guard<std::mutex> lock(mutex_);
  return enter("flock") ? real().flock(fd, operation) : -1;
}

int CrashFileSystem::close(int fd) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool happens = enter("close");
  // The descriptor is forgotten whether the call is counted as failing or not, so a reused number
  // is not taken for this file.
  fileFds_.erase(fd);
  directoryFds_.erase(fd);
  // The descriptor is gone either way, as a failed close on Linux leaves it;
  // closing writes nothing to the disk.
  if (happens) return real().close(fd);
  real().close(fd);
  errno = EIO;
  return -1;
}

int CrashFileSystem::rename(const char* from, const char* to) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("rename " + std::string(to))) return -1;
  const int result = real().rename(from, to);
  const auto source = underRoot(from);
  const auto target = underRoot(to);
  // A failed rename, or a path outside the root, leaves the model unchanged.
  if (result != 0 || !source || !target) return result;
  // Only files are renamed here: the name moves in one step.
  const auto moved = current_.find(*source);
  if (moved == current_.end()) return result;
  const int id = moved->second;
  // The removal waits under the source directory and the new name under the target's, so each
  // directory's sync makes its own half durable.
  setName(*source, 0);
  setName(*target, id);
  return result;
}

int CrashFileSystem::linkat(int fromDir, const char* from, int toDir, const char* to, int flags) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("linkat " + std::string(to))) return -1;
  const int result = real().linkat(fromDir, from, toDir, to, flags);
  // Only links named by plain paths are modelled; links made through directory descriptors pass
  // through.
  if (result != 0 || fromDir != AT_FDCWD || toDir != AT_FDCWD) return result;
  const auto target = underRoot(to);
  if (!target) return result;
  int id = 0;
  const std::string_view source(from);
  constexpr std::string_view kOwnFds = "/proc/self/fd/";
  // A /proc/self/fd/N source links an open, possibly unnamed, file: N is parsed and that
  // descriptor's node gets the name.
  if (source.substr(0, kOwnFds.size()) == kOwnFds) {
    id = nodeOfFd(std::stoi(std::string(source.substr(kOwnFds.size()))));
  } else if (const auto name = underRoot(from)) {
    if (const auto known = current_.find(*name); known != current_.end()) id = known->second;
  }
  if (id != 0) setName(*target, id);
  return result;
}

int CrashFileSystem::mkdir(const char* path, mode_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("mkdir " + std::string(path))) return -1;
  const int result = real().mkdir(path, mode);
  if (result == 0)
    if (const auto name = underRoot(path)) setName(*name, addNode(true, -1));
  return result;
}

int CrashFileSystem::rmdir(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("rmdir " + std::string(path))) return -1;
  const int result = real().rmdir(path);
  if (result == 0)
    if (const auto name = underRoot(path)) setName(*name, 0);
  return result;
}

int CrashFileSystem::unlink(const char* path) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!enter("unlink " + std::string(path))) return -1;
  const int result = real().unlink(path);
  if (result == 0)
    if (const auto name = underRoot(path)) setName(*name, 0);
  return result;
}

int CrashFileSystem::listDirectory(const char* path, std::vector<std::string>& names) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A listing changes nothing on disk, so it is only counted.
  return enter("listDirectory " + std::string(path)) ? real().listDirectory(path, names) : -1;
}

}  // namespace testing_support
