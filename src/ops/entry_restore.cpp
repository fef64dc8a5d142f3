#include "ops/entry_restore.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>

#include "ops/file_bytes.hpp"
#include "signals/process_signals.hpp"
#include "vault/file_system.hpp"

namespace {

using vault_fs::joinPath;
using vault_fs::parentDirectory;

constexpr int kLastNumberedName = 999;
// From this many files on, a batch is synced with one sync of its file system.
constexpr std::size_t kFilesForOneSync = 32;
constexpr std::size_t kNameLimit = 255;  // NAME_MAX of the usual Linux file systems
constexpr mode_t kPrivateFileMode = 0600;

[[noreturn]] void throwWriteError(const std::string& path, const std::error_code& error) {
  throw std::runtime_error("Erro ao gravar " + path + ": " + error.message());
}

// Cuts `text` to at most `bytes` without splitting a UTF-8 character.
std::string cutToBytes(const std::string& text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  std::size_t cut = bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) --cut;
  return text.substr(0, cut);
}

std::string randomSuffix() {
  static std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix(12, 'x');
  for (char& c : suffix) c = kLetters[generator() % (sizeof kLetters - 1)];
  return suffix;
}

// Each named temporary file is removed by SIGINT, SIGTERM or SIGHUP while
// it lives, however many a restore batch holds at once.
static_assert(kMostStagedAtOnce < process_signals::kMostScopes, "every staged file of a batch has its scope");

// The copy being written: an unnamed file when the file system has them,
// else a named one under a guard.
class TemporaryCopy {
 public:
  explicit TemporaryCopy(const std::string& directory) {
    auto& fs = vault_fs::fileSystem();
    const int fd = fs.open(directory.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, kPrivateFileMode);
    if (fd >= 0) {
      handle_ = vault_fs::FileHandle(fd);
      return;
    }
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throwWriteError(directory, vault_fs::lastError());
    for (;;) {
      std::string path = joinPath(directory, ".keyhold-restore-" + randomSuffix());
      const int named =
          fs.open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kPrivateFileMode);
      if (named >= 0) {
        handle_ = vault_fs::FileHandle(named);
        try {
          guard_ = std::make_unique<process_signals::RemovedOnSignal>(path);
        } catch (...) {
          fs.unlink(path.c_str());
          throw;
        }
        name_ = std::move(path);
        return;
      }
      if (errno != EEXIST) throwWriteError(path, vault_fs::lastError());
    }
  }
  ~TemporaryCopy() { discard(); }
  TemporaryCopy(const TemporaryCopy&) = delete;
  TemporaryCopy& operator=(const TemporaryCopy&) = delete;

  int fd() const { return handle_.get(); }
  bool named() const { return !name_.empty(); }

  // Gives the complete copy the name `target`; false when that name is
  // taken (only when `replace` is false). Throws on any other failure.
  bool linkAs(const std::string& target, bool replace) {
    auto& fs = vault_fs::fileSystem();
    if (!name_.empty()) {
      if (replace) {
        if (fs.rename(name_.c_str(), target.c_str()) != 0) throwWriteError(target, vault_fs::lastError());
        forgetName();
        return true;
      }
      if (fs.linkat(AT_FDCWD, name_.c_str(), AT_FDCWD, target.c_str(), 0) == 0) return true;
      if (errno == EEXIST) return false;
      throwWriteError(target, vault_fs::lastError());
    }
    const std::string self = "/proc/self/fd/" + std::to_string(handle_.get());
    if (fs.linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) return true;
    if (errno != EEXIST) throwWriteError(target, vault_fs::lastError());
    if (!replace) return false;
    // The name is taken: link the copy beside it, whole, and rename it over.
    const std::size_t slash = target.rfind('/');
    const std::string beside =
        (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".keyhold-restore-" +
        randomSuffix();
    if (fs.linkat(AT_FDCWD, self.c_str(), AT_FDCWD, beside.c_str(), AT_SYMLINK_FOLLOW) != 0)
      throwWriteError(target, vault_fs::lastError());
    if (fs.rename(beside.c_str(), target.c_str()) != 0) {
      const std::error_code error = vault_fs::lastError();
      fs.unlink(beside.c_str());
      throwWriteError(target, error);
    }
    return true;
  }

  void discard() noexcept {
    if (!name_.empty()) vault_fs::fileSystem().unlink(name_.c_str());
    forgetName();
    handle_ = vault_fs::FileHandle();
  }

 private:
  void forgetName() {
    guard_.reset();
    name_.clear();
  }
  vault_fs::FileHandle handle_;
  std::string name_;  // empty for an unnamed file
  std::unique_ptr<process_signals::RemovedOnSignal> guard_;
};

}  // namespace

std::string numberedName(const std::string& name, int number) {
  if (number == 0) return name;
  const std::filesystem::path plain(name);
  const std::string extension = plain.extension().string();
  std::string suffix = "_";
  suffix += std::to_string(number);
  suffix += extension;
  const std::size_t room = kNameLimit > suffix.size() ? kNameLimit - suffix.size() : 0;
  return cutToBytes(plain.stem().string(), room) + suffix;
}

struct StagedRestore::Copy {
  explicit Copy(const std::string& directory) : file(directory) {}
  TemporaryCopy file;
};

StagedRestore::StagedRestore(VaultSource& vault, const VaultEntry& entry, std::uint64_t size,
                             const RestoreRequest& request)
    : request_(request) {
  const auto offset = static_cast<std::uint64_t>(entry.data_offset);
  // Data that is not all there leaves no trace, not even a directory.
  outcome_.check.available = offset <= vault.length() ? vault.length() - offset : 0;
  if (entry.data_offset < 0 || size > outcome_.check.available) {
    finished_ = true;
    return;
  }

  if (!request.directoryMade) {
    bool made = false;
    std::error_code error = request.createParents ? vault_fs::makeDirectories(request.directory, &createdDirectories_)
                                                  : vault_fs::makeDirectory(request.directory, &made);
    if (made) createdDirectories_.push_back(request.directory);
    if (error) throw std::filesystem::filesystem_error(
        request.createParents ? "create_directories" : "create_directory", request.directory, error);
  }

  try {
    copy_ = std::make_unique<Copy>(request.directory);
    std::uint64_t written = 0;
    outcome_.check = streamFileBytes(vault, entry, size, request.opening, [&](std::string_view chunk) {
      if (std::error_code writeError = vault_fs::writeAll(copy_->file.fd(), {chunk}))
        throwWriteError(joinPath(request.directory, request.name), writeError);
      written += chunk.size();
    });
    outcome_.bytes = written;
    if (outcome_.check.status != EntryCheck::Status::Ok) {
      abandon();
      finished_ = true;
      return;
    }
  } catch (...) {
    abandon();
    throw;
  }
}

StagedRestore::~StagedRestore() {
  if (!finished_) abandon();
}

void StagedRestore::abandon() noexcept {
  copy_.reset();
  for (auto it = createdDirectories_.rbegin(); it != createdDirectories_.rend(); ++it)
    vault_fs::fileSystem().rmdir(it->c_str());
  createdDirectories_.clear();
}

void StagedRestore::syncBytes() {
  if (finished_ || synced_) return;
  // Kept for finish(): a sync that failed once may not fail again.
  syncError_ = vault_fs::syncFile(copy_->file.fd());
  synced_ = true;
}

void syncStagedTogether(const std::vector<StagedRestore*>& files) {
  std::vector<StagedRestore*> waiting;
  for (StagedRestore* file : files)
    if (file->holdsCopy() && !file->synced_) waiting.push_back(file);
  if (waiting.empty()) return;
  // A sync of the whole file system waits for every other program's writes
  // too: it pays only for many files. And a named temporary must never reach
  // the disk by name, as such a sync would take it: those are synced alone.
  const bool together = waiting.size() >= kFilesForOneSync &&
                        std::none_of(waiting.begin(), waiting.end(),
                                     [](const StagedRestore* file) { return file->copy_->file.named(); });
  if (together && vault_fs::fileSystem().syncfs(waiting.front()->copy_->file.fd()) == 0) {
    for (StagedRestore* file : waiting) file->synced_ = true;
    return;
  }
  // One by one, each failure its own. A hint first that every file's bytes
  // may go to disk, so that each sync finds most of them written.
  for (StagedRestore* file : waiting) ::sync_file_range(file->copy_->file.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
  for (StagedRestore* file : waiting) file->syncBytes();
}

RestoreOutcome StagedRestore::finish() {
  if (finished_) return outcome_;
  try {
    syncBytes();
    if (syncError_) throwWriteError(joinPath(request_.directory, request_.name), syncError_);
  } catch (...) {
    finished_ = true;
    if (request_.deferDirectorySync)
      copy_.reset();
    else
      abandon();
    throw;
  }
  finished_ = true;
  try {
    TemporaryCopy& copy = copy_->file;

    const bool replace = request_.policy == NamingPolicy::Replace;
    // "", "." and ".." name the directory itself, which is always taken.
    const std::string& name = request_.name;
    const int first = name == "" || name == "." || name == ".." ? 1 : 0;
    for (int number = first; number <= (replace ? 0 : kLastNumberedName); ++number) {
      const std::string target = joinPath(request_.directory, numberedName(name, number));
      if (copy.linkAs(target, replace)) {
        outcome_.path = target;
        break;
      }
    }
    if (outcome_.path.empty()) {
      throw std::runtime_error("Erro ao gravar " + joinPath(request_.directory, name) + ": " + name + " e " +
                               numberedName(name, 1) + " a " + numberedName(name, kLastNumberedName) +
                               " ja existem.");
    }
    // A temporary name goes first, so the sync below makes its removal last too.
    copy.discard();
    if (request_.deferDirectorySync) {
      outcome_.createdDirectories = createdDirectories_;
      outcome_.restored = true;
      return outcome_;
    }
    // The new name itself must survive a crash. Failing that, the copy
    // stays (it is whole and checked, and may have replaced an older one),
    // but the command does not claim it is safely on disk.
    if (std::error_code syncError = vault_fs::syncDirectory(request_.directory))
      throwWriteError(outcome_.path, syncError);
    // So must a directory made for it, which its parent names.
    for (const std::string& made : createdDirectories_)
      if (std::error_code syncError = vault_fs::syncDirectory(parentDirectory(made)))
        throwWriteError(outcome_.path, syncError);
  } catch (...) {
    // Files staged after this one may be waiting in a directory it made.
    if (request_.deferDirectorySync)
      copy_.reset();
    else
      abandon();
    throw;
  }
  outcome_.restored = true;
  return outcome_;
}

RestoreOutcome restoreEntry(VaultSource& vault, const VaultEntry& entry, std::uint64_t size,
                            const RestoreRequest& request) {
  return StagedRestore(vault, entry, size, request).finish();
}

void syncRestoredNames(const std::string& directory, const std::vector<std::string>& createdDirectories) {
  if (std::error_code syncError = vault_fs::syncDirectory(directory)) throwWriteError(directory, syncError);
  for (const std::string& made : createdDirectories)
    if (std::error_code syncError = vault_fs::syncDirectory(parentDirectory(made)))
      throwWriteError(made, syncError);
}

