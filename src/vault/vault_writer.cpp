#include "vault/vault_writer.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "vault/entry_data.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_tail.hpp"

namespace vf = vault_format;

namespace {

constexpr mode_t kPrivateFileMode = 0600;
// Small entries are gathered into writes of about this size.
constexpr std::size_t kGatherBytes = 1 << 20;
constexpr std::size_t kDirectBytes = 64 << 10;

void appendLine(std::string& out, std::string_view key, std::string_view value) {
  if (auto reason = unstorableReason(value))
    throw UnstorableValue(std::string(key.substr(0, key.size() - 1)) + " " + *reason);
  out.append(key).append(value).push_back(vf::kLineFeed);
}


}  // namespace

std::optional<std::string> unstorableReason(std::string_view value) {
  if (value.find(vf::kLineFeed) != std::string_view::npos) return "contem quebra de linha";
  if (value.find(vf::kCarriageReturn) != std::string_view::npos) return "contem retorno de carro";
  if (value.find('\0') != std::string_view::npos) return "contem byte nulo";
  if (value.size() > vf::kMaxValueBytes) return "longo demais";
  return std::nullopt;
}

std::string composeImportHead(const std::string& datetime, const std::string& origin) {
  std::string head;
  head.append(vf::kEntryBegin).push_back(vf::kLineFeed);
  appendLine(head, vf::kDatetimeKey, datetime);
  appendLine(head, vf::kOriginKey, origin);
  return head;
}

namespace {

// The entry's header with `crcText` as its CRC; `crcAt`, when given, is
// told where that text starts.
// The CRC of data written later, with its room: the digits, then a line
// that pads them to eight ("fill=" and as many "0"s as digits are missing),
// so the header's length never depends on how the CRC prints and no file
// is sealed twice. Readers pass over a "fill=" line like any unknown key.
std::string crcSlot(std::uint32_t crc) {
  const std::string digits = crcHex(crc);
  return digits + "\n" + std::string(vf::kFillKey) + std::string(8 - digits.size(), '0');
}

std::string composeEntryHeaderWith(const EntryHeader& header, std::string_view crcText, std::size_t* crcAt) {
  std::string out;
  appendLine(out, vf::kFileKey, header.name);
  appendLine(out, vf::kSizeKey, std::to_string(header.size));
  if (crcAt != nullptr) *crcAt = out.size() + vf::kCrc32Key.size();
  out.append(vf::kCrc32Key).append(crcText).push_back(vf::kLineFeed);
  if (!header.cipher.empty()) {
    appendLine(out, vf::kCipherKey, header.cipher);
    appendLine(out, vf::kPlainSizeKey, std::to_string(header.plainSize));
  }
  const SmartInfo& smart = header.smart;
  if (smart.identified) {
    const std::pair<std::string_view, const std::string*> fields[] = {{vf::kSmartToolKey, &smart.tool},
                                                                      {vf::kSmartSchemeKey, &smart.scheme},
                                                                      {vf::kSmartTypeKey, &smart.type},
                                                                      {vf::kSmartRoleKey, &smart.role}};
    for (const auto& [key, value] : fields)
      if (!value->empty()) appendLine(out, key, *value);
    appendLine(out, vf::kSmartSummaryKey, smartSummary(smart));
  }
  for (const auto& [key, value] : header.extraLines) appendLine(out, key, value);
  out.append(vf::kDataBegin).push_back(vf::kLineFeed);
  return out;
}

// Holds the place of a CRC written later: as wide as the widest CRC.
// What a CRC written later holds until then: the slot of a CRC of 0.
const std::string kCrcPlaceholder = crcSlot(0);

}  // namespace

std::string composeEntryHeader(const EntryHeader& header) {
  return composeEntryHeaderWith(header, crcHex(header.crc), nullptr);
}

std::string composeVaultLines(const std::vector<std::pair<std::string_view, std::string>>& lines) {
  std::string text;
  for (const auto& [key, value] : lines) appendLine(text, key, value);
  return text;
}

std::string composeAuthenticatedImportHead(const std::string& datetime, const std::string& origin,
                                           std::size_t authenticatorBytes, std::size_t* authenticatorAt) {
  std::string head = composeImportHead(datetime, origin);
  if (authenticatorAt != nullptr) *authenticatorAt = head.size() + vf::kImportAuthKey.size();
  head.append(vf::kImportAuthKey).append(authenticatorBytes, '0').push_back(vf::kLineFeed);
  return head;
}

std::string carryEntryHeader(std::string_view storedHeader, const CarriedStorage& storage, std::size_t* crcAt) {
  EntryHeader header;
  header.size = storage.size;
  header.cipher = storage.cipher;
  header.plainSize = storage.plainSize;
  static constexpr std::string_view kDecidedAnew[] = {vf::kSizeKey, vf::kCrc32Key, vf::kFillKey, vf::kCipherKey,
                                                      vf::kPlainSizeKey};
  while (!storedHeader.empty()) {
    const std::size_t end = storedHeader.find(vf::kLineFeed);
    const std::string_view line = storedHeader.substr(0, end);
    storedHeader.remove_prefix(end == std::string_view::npos ? storedHeader.size() : end + 1);
    if (line == vf::kDataBegin) break;
    const std::size_t equals = line.find('=');
    const std::string_view key = line.substr(0, equals == std::string_view::npos ? line.size() : equals + 1);
    const std::string value(line.substr(key.size()));
    if (key == vf::kFileKey) header.name = value;
    else if (std::find(std::begin(kDecidedAnew), std::end(kDecidedAnew), key) == std::end(kDecidedAnew))
      header.extraLines.emplace_back(key, value);
  }
  return composeEntryHeaderWith(header, kCrcPlaceholder, crcAt);
}

std::string crcRoomText(std::uint32_t crc) { return crcSlot(crc); }

std::string vaultOpenRefusal(const std::error_code& error) {
  return "Erro ao abrir " + vault_path::vaultPath() + ": " + error.message();
}

std::string droppedTailNotice(std::uint64_t bytes) {
  return "[Keyhold] Importacao interrompida removida do fim do vault: " + std::to_string(bytes) + " bytes.";
}

namespace {

// A chain of links longer than this is a loop, as the system counts them.
constexpr int kMostLinks = 40;
constexpr std::string_view kRewriteSuffix = ".rewrite";

[[noreturn]] void failOn(const std::string& path, const std::error_code& error) {
  throw VaultWriteError("Erro ao gravar " + path + ": " + error.message());
}

}  // namespace

std::string namedVaultFile(const std::string& path) {
  auto& fs = vault_fs::fileSystem();
  std::string named = path;
  for (int links = 0; links < kMostLinks; ++links) {
    struct stat info {};
    if (fs.lstat(named.c_str(), &info) != 0) {
      if (errno == ENOENT) return named;
      failOn(named, vault_fs::lastError());
    }
    if (!S_ISLNK(info.st_mode)) return named;
    std::string target(PATH_MAX, '\0');
    const ssize_t got = fs.readlink(named.c_str(), target.data(), target.size());
    if (got < 0) failOn(named, vault_fs::lastError());
    target.resize(static_cast<std::size_t>(got));
    named = !target.empty() && target.front() == '/' ? target
                                                     : vault_fs::joinPath(vault_fs::parentDirectory(named), target);
  }
  failOn(path, std::make_error_code(std::errc::too_many_symbolic_link_levels));
}

std::string rewriteTemporaryPath(const std::string& path) { return namedVaultFile(path) + std::string(kRewriteSuffix); }

std::error_code removeRewriteLeftover(const std::string& temporary) {
  auto& fs = vault_fs::fileSystem();
  // Looking needs no write permission on the directory; removing does,
  // and only a leftover asks for it.
  struct stat info {};
  if (fs.lstat(temporary.c_str(), &info) != 0) return errno == ENOENT ? std::error_code() : vault_fs::lastError();
  if (fs.unlink(temporary.c_str()) != 0 && errno != ENOENT) return vault_fs::lastError();
  return {};
}

std::optional<VaultAppender> VaultAppender::prepare(const std::string& path, std::error_code& error) {
  auto& fs = vault_fs::fileSystem();
  // Non-blocking: opening a FIFO put in the vault's place must not wait for
  // a reader (it has no effect on a regular file).
  auto openWith = [&](int access) {
    return fs.open(path.c_str(), access | O_APPEND | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0);
  };
  // Read access lets the writer look at the vault's end; a write-only vault
  // is still accepted for appending.
  bool readable = true;
  int fd = openWith(O_RDWR);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = openWith(O_WRONLY);
  }
  if (fd < 0) {
    if (errno == ENXIO || errno == EISDIR) {
      // A FIFO nobody reads or a socket (a write-only open says ENXIO), a
      // directory: named by what it is.
      error = vault_fs::lastError();
      if (struct stat info {}; fs.stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode))
        error = vault_fs::notRegularFile(info.st_mode);
      return std::nullopt;
    }
    if (errno != ENOENT) {
      error = vault_fs::lastError();
      return std::nullopt;
    }
    // Missing is fine (lock() creates it), but not a link to nothing.
    error = vault_fs::missingOrDangling(path);
    if (error != std::errc::no_such_file_or_directory) return std::nullopt;
    error.clear();
    return VaultAppender(path, vault_fs::FileHandle(), readable);
  }
  vault_fs::FileHandle handle(fd);
  struct stat info {};
  if (fs.fstat(fd, &info) != 0) {
    error = vault_fs::lastError();
    return std::nullopt;
  }
  if (!S_ISREG(info.st_mode)) {
    error = vault_fs::notRegularFile(info.st_mode);
    return std::nullopt;
  }
  return VaultAppender(path, std::move(handle), readable);
}

VaultAppender::~VaultAppender() {
  // Still open after lock() means the import never committed.
  if (handle_.valid() && locked_) rollback();
}

// An open file for the vault: the one prepare() found, or a new vault.
std::error_code VaultAppender::openOrCreate() {
  auto& fs = vault_fs::fileSystem();
  while (!handle_.valid()) {
    const int fd =
        fs.open(path_.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, kPrivateFileMode);
    if (fd >= 0) {
      created_ = true;
      readable_ = true;
      handle_ = vault_fs::FileHandle(fd);
    } else if (errno == EEXIST) {
      // Something is there: a vault made since, or a link to nothing,
      // which prepare() refuses rather than this loop trying again forever.
      std::error_code error;
      auto reopened = prepare(path_, error);
      if (!reopened) return error;
      handle_ = std::move(reopened->handle_);  // invalid when gone again: try creating it once more
      readable_ = reopened->readable_;
    } else {
      return vault_fs::lastError();
    }
  }
  return {};
}

// Takes the lock on the open file, and keeps it when the path still names
// that file: a writer that failed while we waited may have removed the file
// we hold, and a rewrite may have replaced it; appending to either would
// lose the import. False, with the file let go, when it does not.
bool VaultAppender::lockNamedFile() {
  auto& fs = vault_fs::fileSystem();
  if (fs.flock(handle_.get(), LOCK_EX) != 0) fail(vault_fs::lastError());
  // Holding the lock, a vault this call created can be removed again if
  // the checks below fail: no other writer can have used it yet.
  auto failHolding = [&](const std::error_code& error) {
    // The removal synced like the rollback's, so a crash cannot bring back an empty vault.
    if (created_ && fs.unlink(path_.c_str()) == 0)
      static_cast<void>(vault_fs::syncDirectory(vault_fs::parentDirectory(path_)));
    fail(error);
  };
  struct stat held {}, named {};
  if (fs.fstat(handle_.get(), &held) != 0) failHolding(vault_fs::lastError());
  if (fs.stat(path_.c_str(), &named) != 0 && errno != ENOENT) failHolding(vault_fs::lastError());
  if (held.st_nlink == 0 || vault_fs::identityOf(held) != vault_fs::identityOf(named)) {
    handle_ = vault_fs::FileHandle();
    created_ = false;
    return false;
  }
  if (!S_ISREG(held.st_mode)) failHolding(vault_fs::notRegularFile(held.st_mode));
  locked_ = true;
  identity_ = vault_fs::identityOf(held);
  regular_ = true;
  startLength_ = static_cast<std::uint64_t>(held.st_size);
  flushedEnd_ = startLength_;
  return true;
}

std::error_code VaultAppender::lock() {
  do {
    if (std::error_code error = openOrCreate()) return error;
  } while (!lockNamedFile());
  // A rewrite killed before its rename left its temporary; the lock says no
  // rewrite is running now.
  try {
    if (std::error_code error = removeRewriteLeftover(rewriteTemporaryPath(path_))) fail(error);
  } catch (...) {
    rollback();
    throw;
  }
  if (readable_ && startLength_ > 0) {
    char last = '\n';
    if (vault_fs::fileSystem().pread(handle_.get(), &last, 1, static_cast<off_t>(startLength_ - 1)) < 0) {
      const std::error_code error = vault_fs::lastError();
      rollback();
      fail(error);
    }
    startsAtLineStart_ = last == vf::kLineFeed;
  }
  signals_ = std::make_unique<commit_signals::NotingSignals>();
  try {
    dropInterruptedImport();
    markImportBeingWritten();
  } catch (...) {
    rollback();
    throw;
  }
  return {};
}

std::optional<VaultFile> VaultAppender::reading() const {
  if (!handle_.valid() || !readable_) return std::nullopt;
  const int copy = ::fcntl(handle_.get(), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) throwVaultReadError(path_, vault_fs::lastError());
  return VaultFile::adopt(vault_fs::FileHandle(copy), path_);
}

// Reads the vault through the appender's own descriptor, up to a fixed length.
namespace {
class HeldVault final : public VaultSource {
 public:
  HeldVault(int fd, std::uint64_t length, const std::string& path) : fd_(fd), length_(length), path_(path) {}
  std::uint64_t length() const override { return length_; }
  std::size_t readAt(std::uint64_t offset, char* buffer, std::size_t size) override {
    if (offset >= length_) return 0;
    size = static_cast<std::size_t>(std::min<std::uint64_t>(size, length_ - offset));
    std::error_code error;
    const auto got = vault_fs::readAt(fd_, offset, buffer, size, error);
    if (!got) throwVaultReadError(path_, error);
    if (*got < size) throw VaultReadError("Erro ao ler " + path_ + ": fim inesperado");
    return *got;
  }

 private:
  int fd_;
  std::uint64_t length_;
  const std::string& path_;
};
}  // namespace

void VaultAppender::dropInterruptedImport() {
  if (!readable_ || startLength_ == 0) return;
  HeldVault held(handle_.get(), startLength_, path_);
  const std::optional<std::uint64_t> start = interruptedImportStart(held);
  if (!start) return;
  // Cut and synced before anything is appended: the debris is gone for
  // good, whatever becomes of this import.
  auto& fs = vault_fs::fileSystem();
  if (fs.ftruncate(handle_.get(), static_cast<off_t>(*start)) != 0) fail(vault_fs::lastError());
  if (std::error_code error = vault_fs::syncFile(handle_.get())) fail(error);
  droppedBytes_ = startLength_ - *start;
  startLength_ = *start;
  flushedEnd_ = startLength_;
  startsAtLineStart_ = true;  // debris always begins at a line's start
}

void VaultAppender::markImportBeingWritten() {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = static_cast<off_t>(startLength_);
  lock.l_len = 0;  // to the end, however far it grows
  if (vault_fs::fileSystem().recordLock(handle_.get(), F_OFD_SETLK, &lock) == 0) return;
  // A file system without such locks: readers then see the import as it
  // grows, as they always did, and report it as unfinished.
  if (errno == EINVAL || errno == ENOLCK || errno == EOPNOTSUPP) return;
  fail(vault_fs::lastError());
}

void VaultAppender::fail(const std::error_code& error) {
  throw VaultWriteError("Erro ao gravar " + path_ + ": " + error.message());
}

void VaultAppender::flush() {
  commit_signals::throwIfNoted();
  if (pending_.empty()) return;
  touched_ = true;
  if (std::error_code error = vault_fs::writeAll(handle_.get(), {pending_})) fail(error);
  flushedEnd_ += pending_.size();
  pending_.clear();
}

void VaultAppender::write(std::string_view bytes) {
  // With O_APPEND off, a write would land wherever the file offset is.
  if (filling_) throw std::logic_error("vault appended to while its data is being filled");
  commit_signals::throwIfNoted();
  // Small pieces (headers, small files) are gathered; a large one goes out
  // with what is gathered in one call, without being copied first.
  if (bytes.size() < kDirectBytes && pending_.size() + bytes.size() <= kGatherBytes) {
    pending_.append(bytes);
    return;
  }
  touched_ = true;
  if (std::error_code error = vault_fs::writeAll(handle_.get(), {pending_, bytes})) fail(error);
  flushedEnd_ += pending_.size() + bytes.size();
  pending_.clear();
}

void VaultAppender::beginVault(const std::vector<std::pair<std::string_view, std::string>>& lines) {
  if (startLength_ != 0)
    throw VaultWriteError("Erro ao gravar " + path_ + ": o vault nao esta vazio");
  const std::string text = composeVaultLines(lines);
  if (regular_ && vault_fs::fileSystem().fchmod(handle_.get(), kPrivateFileMode) != 0) fail(vault_fs::lastError());
  write(text);
}

void VaultAppender::beginImport(const std::string& datetime, const std::string& origin) {
  std::string head = composeImportHead(datetime, origin);
  // A torn tail left by a killed writer must not swallow this block's first marker.
  if (!startsAtLineStart_) head.insert(head.begin(), vf::kLineFeed);
  write(head);
}

std::uint64_t VaultAppender::beginAuthenticatedImport(const std::string& datetime, const std::string& origin,
                                                      std::size_t authenticatorBytes) {
  std::size_t authenticatorAt = 0;
  std::string head = composeAuthenticatedImportHead(datetime, origin, authenticatorBytes, &authenticatorAt);
  // A torn tail left by a killed writer must not swallow this block's first marker.
  if (!startsAtLineStart_) {
    head.insert(head.begin(), vf::kLineFeed);
    ++authenticatorAt;
  }
  const std::uint64_t at = flushedEnd_ + pending_.size() + authenticatorAt;
  write(head);
  return at;
}

void VaultAppender::setAuthenticator(std::uint64_t offset, std::string_view digits) { fillData(offset, digits); }

void VaultAppender::beginEntry(const EntryHeader& header) { write(composeEntryHeader(header)); }

void VaultAppender::appendData(std::string_view bytes) { write(bytes); }

void VaultAppender::endEntry() { write(vf::kDataTrailer); }

VaultAppender::LaterEntry VaultAppender::appendEntryFilledLater(const EntryHeader& header) {
  std::size_t crcAt = 0;
  const std::string text = composeEntryHeaderWith(header, kCrcPlaceholder, &crcAt);
  const std::uint64_t entryStart = flushedEnd_ + pending_.size();
  write(text);
  reserve(header.size);
  write(vf::kDataTrailer);
  return LaterEntry{entryStart + text.size(), entryStart + crcAt, entryStart, text};
}

// Leaves `bytes` bytes (zeros until filled) before whatever is appended
// next: a few are gathered like any bytes, many make the file longer.
void VaultAppender::reserve(std::uint64_t bytes) {
  if (bytes < kDirectBytes && pending_.size() + bytes <= kGatherBytes) {
    pending_.append(static_cast<std::size_t>(bytes), '\0');
    return;
  }
  flush();
  commit_signals::throwIfNoted();
  touched_ = true;
  if (vault_fs::fileSystem().ftruncate(handle_.get(), static_cast<off_t>(flushedEnd_ + bytes)) != 0)
    fail(vault_fs::lastError());
  flushedEnd_ += bytes;
}

void VaultAppender::beginFilling() {
  flush();
  // Appending ignores the offset of a write.
  if (vault_fs::fileSystem().setAppend(handle_.get(), false) != 0) fail(vault_fs::lastError());
  filling_ = true;
}

void VaultAppender::fillData(std::uint64_t offset, std::string_view bytes) {
  if (!filling_) throw std::logic_error("vault data filled outside beginFilling()");
  commit_signals::throwIfNoted();
  if (std::error_code error = vault_fs::writeAllAt(handle_.get(), bytes, offset)) fail(error);
}

std::string VaultAppender::setCrc(const LaterEntry& entry, std::uint32_t crc) {
  const std::string slot = crcSlot(crc);
  fillData(entry.crcOffset, slot);
  std::string header = entry.headerText;
  return header.replace(entry.crcOffset - entry.headerOffset, slot.size(), slot);
}

void VaultAppender::endFilling() {
  if (vault_fs::fileSystem().setAppend(handle_.get(), true) != 0) fail(vault_fs::lastError());
  filling_ = false;
}

void VaultAppender::endImport() { write(vf::kImportTrailer); }

void VaultAppender::commit(const std::function<void()>& beforeRelease) {
  flush();
  if (std::error_code error = vault_fs::syncFile(handle_.get())) fail(error);
  // A vault created by this import must not vanish with a crash after the summary.
  if (created_)
    if (std::error_code error = vault_fs::syncDirectory(vault_fs::parentDirectory(path_))) fail(error);
  // A signal until here ends the import undone; one from here on finds it
  // committed, and the summary is owed.
  commit_signals::throwIfNoted();
  if (beforeRelease) beforeRelease();
  stopNotingSignals();
  // Synced already, so closing cannot lose data; it releases the lock.
  touched_ = false;
  locked_ = false;
  handle_ = vault_fs::FileHandle();
}

std::error_code VaultAppender::rollback() noexcept {
  pending_.clear();
  // Signals are noted until the vault is back as it was.
  struct StopNoting {
    VaultAppender& appender;
    ~StopNoting() { appender.stopNotingSignals(); }
  } stopNoting{*this};
  if (!handle_.valid() || !locked_) return {};
  const bool wrote = touched_;
  touched_ = false;
  auto& fs = vault_fs::fileSystem();
  if (created_) {
    // Holding the lock: a writer waiting for it sees the name gone and opens anew.
    if (fs.unlink(path_.c_str()) != 0) return vault_fs::lastError();
    handle_ = vault_fs::FileHandle();
    return vault_fs::syncDirectory(vault_fs::parentDirectory(path_));
  }
  // A device as the vault (a test's /dev/full) has nothing to cut back.
  if (!wrote || !regular_) return handle_.close();
  if (fs.ftruncate(handle_.get(), static_cast<off_t>(startLength_)) != 0) return vault_fs::lastError();
  if (std::error_code error = vault_fs::syncFile(handle_.get())) return error;
  return handle_.close();
}
