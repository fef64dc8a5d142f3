#include "ops/vault_rewrite.hpp"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "ops/vault_record.hpp"
#include "ops/vault_warnings.hpp"
#include "vault/commit_signals.hpp"
#include "vault/file_system.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_writer.hpp"

namespace {

// Small pieces (headers) are gathered into writes of about this size;
// larger ones go out at once, without a copy.
constexpr std::size_t kGatherBytes = 1 << 20;
constexpr std::size_t kDirectBytes = 64 << 10;
// Copied bytes move in blocks of this size; the kernel copies pieces of
// this size between checks for a signal.
constexpr std::size_t kCopyBlockBytes = 8 << 20;
constexpr std::size_t kCopyPieceBytes = 64 << 20;

void throwIfInterrupted() {
  if (const int signalNumber = commit_signals::noted()) throw RewriteInterrupted(signalNumber);
}

[[noreturn]] void failOn(const std::string& path, const std::error_code& error) {
  throw VaultWriteError("Erro ao gravar " + path + ": " + error.message());
}

// The new vault, written by offset into the temporary beside the old one.
class TemporaryVault final : public RewriteOutput {
 public:
  TemporaryVault(int fd, const std::string& path) : fd_(fd), path_(path) {}

  void append(std::string_view bytes) override {
    throwIfInterrupted();
    if (bytes.size() < kDirectBytes && pending_.size() + bytes.size() <= kGatherBytes) {
      pending_.append(bytes);
    } else {
      flush();
      put(bytes);
    }
    length_ += bytes.size();
  }

  void writeAt(std::uint64_t offset, std::string_view bytes) override {
    if (offset + bytes.size() > length_) throw std::logic_error("rewrite output written past its end");
    flush();
    throwIfInterrupted();
    if (std::error_code error = vault_fs::writeAllAt(fd_, bytes, offset)) failOn(path_, error);
  }

  std::uint64_t length() const override { return length_; }

  // `length` bytes of the open file `from` at `offset`, appended by the
  // kernel where it can, without passing through this process.
  void copyFrom(int from, std::uint64_t offset, std::uint64_t length) {
    flush();
    while (length > 0) {
      throwIfInterrupted();
      const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyPieceBytes));
      const ssize_t copied = vault_fs::fileSystem().copyRange(from, static_cast<off_t>(offset), fd_,
                                                              static_cast<off_t>(written_), piece);
      if (copied < 0) failOn(path_, vault_fs::lastError());
      if (copied == 0) throw VaultReadError("Erro ao ler " + vault_path::vaultPath() + ": fim inesperado");
      offset += static_cast<std::uint64_t>(copied);
      length -= static_cast<std::uint64_t>(copied);
      written_ += static_cast<std::uint64_t>(copied);
      length_ += static_cast<std::uint64_t>(copied);
    }
  }

  void flush() {
    throwIfInterrupted();
    put(pending_);
    pending_.clear();
  }

 private:
  void put(std::string_view bytes) {
    if (bytes.empty()) return;
    if (std::error_code error = vault_fs::writeAllAt(fd_, bytes, written_)) failOn(path_, error);
    written_ += bytes.size();
  }

  int fd_;
  const std::string& path_;
  std::string pending_;
  std::uint64_t written_ = 0;  // bytes in the file; pending_ goes after them
  std::uint64_t length_ = 0;   // written_ and pending_
};

}  // namespace

void copyVaultBytes(VaultSource& vault, std::uint64_t offset, std::uint64_t length, RewriteOutput& output) {
  if (offset > vault.length() || length > vault.length() - offset)
    throw VaultReadError("Erro ao ler " + vault_path::vaultPath() + ": fim inesperado");
  auto* file = dynamic_cast<VaultFile*>(&vault);
  if (auto* temporary = dynamic_cast<TemporaryVault*>(&output); file != nullptr && temporary != nullptr)
    return temporary->copyFrom(file->descriptor(), offset, length);
  std::string block(static_cast<std::size_t>(std::min<std::uint64_t>(length, kCopyBlockBytes)), '\0');
  while (length > 0) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(length, block.size()));
    const std::size_t got = vault.readAt(offset, block.data(), want);
    if (got != want) throw VaultReadError("Erro ao ler " + vault_path::vaultPath() + ": fim inesperado");
    output.append(std::string_view(block.data(), got));
    offset += got;
    length -= got;
  }
}

struct VaultRewrite::State {
  State(const Console& console, VaultAppender appender) : console(console), appender(std::move(appender)) {}
  Console console;
  std::string path;       // as the user names it
  std::string target;     // the file it names, links followed: what is replaced
  std::string temporary;  // beside the target
  VaultAppender appender;  // holds the lock on the vault as it stands
  std::optional<OpenVault> vault;
  VaultWarn warn;
  std::optional<std::string> rolledBack;  // what the record says is missing or replaced
};

namespace {

// The vault opened and locked, or nothing after the refusal.
std::optional<VaultAppender> lockedVault(const Console& console, std::string_view missingWords,
                                         const std::string& path) {
  std::error_code error;
  std::optional<VaultAppender> appender = VaultAppender::prepare(path, error);
  if (appender && !appender->found()) error = std::make_error_code(std::errc::no_such_file_or_directory);
  if (error) {
    console.err << withOpenReason(missingWords, error) << "\n";
    return std::nullopt;
  }
  if (std::error_code lockError = appender->lock()) {
    console.err << vaultOpenRefusal(lockError) << "\n";
    return std::nullopt;
  }
  // Gone while we waited for the lock: the lock made an empty one, taken back now.
  if (appender->created()) {
    appender->rollback();
    console.err << withOpenReason(missingWords, {}) << "\n";
    return std::nullopt;
  }
  appender->stopDeferringSignals();
  if (appender->droppedBytes() > 0) console.err << droppedTailNotice(appender->droppedBytes()) << "\n";
  return appender;
}

}  // namespace

std::optional<VaultRewrite> VaultRewrite::begin(const Console& console, std::string_view missingWords,
                                                OpenVaultOptions options) {
  const std::string path = vault_path::vaultPath();
  std::optional<VaultAppender> appender = lockedVault(console, missingWords, path);
  if (!appender) return std::nullopt;
  std::optional<VaultFile> file = appender->reading();
  if (!file) {
    console.err << withOpenReason(missingWords, std::make_error_code(std::errc::permission_denied)) << "\n";
    return std::nullopt;
  }
  auto state = std::make_unique<State>(console, std::move(*appender));
  state->path = path;
  state->target = namedVaultFile(path);
  state->temporary = rewriteTemporaryPath(path);
  state->warn = options.warn ? options.warn : warningLine(console);
  options.warn = state->warn;
  State* held = state.get();
  options.rollback = [held](const std::string& line) { held->rolledBack = line; };
  state->vault.emplace(std::make_unique<VaultFile>(std::move(*file)), std::move(options));
  OpenVault& vault = *state->vault;
  if (std::optional<std::string> refusal = vault.downgradeRefusal()) {
    console.err << "[Keyhold] " << console.forErr(*refusal) << "\n";
    return std::nullopt;
  }
  if (vault.keyLines()) vault.watch();  // the record's check, which needs no passphrase
  if (state->rolledBack) {
    console.err << "[Keyhold] " << console.forErr(*state->rolledBack) << "; nada foi regravado\n";
    return std::nullopt;
  }
  return VaultRewrite(std::move(state));
}

VaultRewrite::VaultRewrite(std::unique_ptr<State> state) : state_(std::move(state)) {}
VaultRewrite::VaultRewrite(VaultRewrite&&) noexcept = default;
VaultRewrite& VaultRewrite::operator=(VaultRewrite&&) noexcept = default;
VaultRewrite::~VaultRewrite() = default;

OpenVault& VaultRewrite::vault() { return *state_->vault; }

namespace {

// The new vault written into the temporary at `fd`, synced, and renamed
// over `target`; the temporary removed on any failure or signal.
RewrittenVault writeAndRename(int fd, const std::string& temporary, const std::string& target,
                              const std::function<RewrittenVault(RewriteOutput&)>& compose, std::uint64_t& length) {
  auto& fs = vault_fs::fileSystem();
  try {
    // Locked before it takes the vault's name: a writer that opens the new
    // vault waits until this machine's record has followed it.
    if (fs.flock(fd, LOCK_EX) != 0) failOn(temporary, vault_fs::lastError());
    TemporaryVault output(fd, temporary);
    RewrittenVault rewritten = compose(output);
    output.flush();
    length = output.length();
    if (std::error_code error = vault_fs::syncFile(fd)) failOn(temporary, error);
    // The last moment a signal undoes the rewrite.
    throwIfInterrupted();
    if (fs.rename(temporary.c_str(), target.c_str()) != 0) failOn(target, vault_fs::lastError());
    return rewritten;
  } catch (...) {
    // Left behind only if this fails too: the next lock holder removes it.
    fs.unlink(temporary.c_str());
    throw;
  }
}

}  // namespace

std::uint64_t VaultRewrite::replace(const std::function<RewrittenVault(RewriteOutput&)>& compose) {
  State& state = *state_;
  auto& fs = vault_fs::fileSystem();
  // SIGINT, SIGTERM and SIGHUP until the rename are noted, and undo it.
  commit_signals::NotingSignals noting;
  const int fd = fs.open(state.temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY,
                         0600);
  if (fd < 0) failOn(state.temporary, vault_fs::lastError());
  vault_fs::FileHandle handle(fd);
  std::uint64_t length = 0;
  const RewrittenVault rewritten = writeAndRename(fd, state.temporary, state.target, compose, length);
  if (std::error_code error = vault_fs::syncDirectory(vault_fs::parentDirectory(state.target)))
    throw VaultWriteError("Erro ao gravar " + vault_fs::parentDirectory(state.target) + ": " + error.message() +
                          " (o vault novo esta no lugar, mas uma queda de energia pode trazer o antigo de volta)");
  OpenVault& old = *state.vault;
  for (const std::string& line : followRewrite(state.path, old.framing().vaultLines,
                                               storedChain(old.framing().imports), rewritten.vaultLines,
                                               rewritten.chain))
    state.warn(line);
  return length;
}
