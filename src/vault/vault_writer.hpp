#pragma once
// The one writer of the vault format: the only code that turns an import
// into bytes. It refuses any value the format cannot hold (a line feed, a
// carriage return or a NUL would end or forge a header line), appends under
// an exclusive lock, and can cut the vault back to where the import began.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "smart/smart_info.hpp"
#include "vault/commit_signals.hpp"
#include "vault/file_system.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_source.hpp"

// Why `value` cannot be a header value ("quebra de linha", ...); nothing when it can.
std::optional<std::string> unstorableReason(std::string_view value);

// A value the writer refused; nothing was written for it.
class UnstorableValue : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "Erro ao gravar vault.khv: reason".
class VaultWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The header of one stored file.
struct EntryHeader {
  std::string name;
  std::uint64_t size = 0;  // of the stored bytes
  std::uint32_t crc = 0;   // of the stored bytes
  SmartInfo smart;
  // For sealed data: the cipher's name and the file's own size.
  std::string cipher;
  std::uint64_t plainSize = 0;
  // Further "key=" (with its "="), value lines after the SMART lines, in
  // order; each value checked like any other.
  std::vector<std::pair<std::string_view, std::string>> extraLines = {};
};

// Header lines of a block and of an entry (up to and including
// "#DATA_BEGIN"); throw UnstorableValue instead of composing a bad line.
std::string composeImportHead(const std::string& datetime, const std::string& origin);
std::string composeEntryHeader(const EntryHeader& header);

// An encrypted vault's own lines, composed ("key=", value, in order).
std::string composeVaultLines(const std::vector<std::pair<std::string_view, std::string>>& lines);
// An authenticated import's head, with `authenticatorBytes` placeholder
// digits for its authenticator; `authenticatorAt` is told where they start.
std::string composeAuthenticatedImportHead(const std::string& datetime, const std::string& origin,
                                           std::size_t authenticatorBytes, std::size_t* authenticatorAt);

// How a stored entry is kept in a vault written anew (a rewrite): sealed
// bytes of `size`, opening to `plainSize`, under `cipher`.
struct CarriedStorage {
  std::uint64_t size = 0;
  std::string cipher;
  std::uint64_t plainSize = 0;
};
// An entry's header carried into a vault written anew: every line as
// stored, in order, but the ones the new storage decides (size, CRC and its
// room, cipher, plain size), written anew after its name. The CRC has its
// room as for an entry filled later; `crcAt` is told where it starts, and
// crcRoomText() is what goes there.
std::string carryEntryHeader(std::string_view storedHeader, const CarriedStorage& storage, std::size_t* crcAt);
std::string crcRoomText(std::uint32_t crc);

// "Erro ao abrir vault.khv: reason", the refusal of a vault that cannot be
// opened for appending.
std::string vaultOpenRefusal(const std::error_code& error);
// The notice of an interrupted import's bytes cut from the vault's end.
std::string droppedTailNotice(std::uint64_t bytes);

// The file a vault path names: the path itself, or, for a symbolic link,
// the file at the end of its links (a rewrite replaces that file and leaves
// the link alone). Throws VaultWriteError when a link cannot be read.
std::string namedVaultFile(const std::string& path);
// Where a rewrite writes the new vault: beside the file `path` names, under
// one fixed name ("vault.khv.rewrite"), which only the lock holder writes.
std::string rewriteTemporaryPath(const std::string& path);
// Removes what a rewrite killed before its rename left at `temporary`
// (the name itself, never what a link there names).
std::error_code removeRewriteLeftover(const std::string& temporary);

class VaultAppender {
 public:
  // Opens an existing vault for appending, without locking it yet; a missing
  // one is created by lock(). Nothing, with `error`, when it cannot be opened
  // or is not a regular file (a FIFO, a device, a directory, a link to
  // nothing): those are refused at once, and nothing is written anywhere.
  static std::optional<VaultAppender> prepare(const std::string& path, std::error_code& error);

  VaultAppender(VaultAppender&&) = default;
  VaultAppender& operator=(VaultAppender&&) = default;
  ~VaultAppender();

  // Takes the exclusive lock (creating the vault if needed) and notes the
  // vault's length: what is appended from here on can be undone. An error
  // means the vault could not be opened or created.
  //
  // Holding it, the debris of an import a killed writer left at the vault's
  // end is cut off first (droppedBytes() says how much). Readers are told
  // where the import being written begins (a record lock from there to the
  // end), so they leave it out. From here until commit() or rollback(),
  // SIGINT, SIGTERM, SIGHUP and SIGPIPE are only noted: the next write or the
  // commit then throws commit_signals::ImportInterrupted, and the caller
  // rolls the import back.
  //
  // A temporary a killed rewrite left beside the vault is removed too.
  std::error_code lock();
  vault_fs::FileIdentity identity() const { return identity_; }
  // Whether prepare() found a vault, and whether lock() had to create one.
  bool found() const { return handle_.valid(); }
  bool created() const { return created_; }
  // Stops deferring signals before commit() or rollback(): a command that
  // holds the lock while it asks for a passphrase lets Ctrl-C end it
  // there, before anything is written.
  void stopDeferringSignals() noexcept { stopNotingSignals(); }

  // The vault as a reader sees it, through this appender's own open file
  // (so a command opens the vault once); nothing when there is no vault yet
  // or it may not be read. Throws VaultReadError.
  std::optional<VaultFile> reading() const;
  std::uint64_t droppedBytes() const { return droppedBytes_; }

  // An encrypted vault's own lines ("key=", value), each checked like any
  // value; only into an empty vault. Throws VaultWriteError otherwise.
  // The vault becomes private (mode 0600), whatever mode an empty file it
  // was given had: its lines invite an offline guess of the passphrase.
  void beginVault(const std::vector<std::pair<std::string_view, std::string>>& lines);
  std::uint64_t startLength() const { return startLength_; }

  // The pieces of one import, in order. Bytes are gathered into large
  // writes; each throws VaultWriteError when a write fails.
  void beginImport(const std::string& datetime, const std::string& origin);
  // The same for an encrypted vault's import, whose head keeps room for its
  // authenticator: `authenticatorBytes` placeholder digits, written once
  // every entry is sealed with setAuthenticator() (between beginFilling()
  // and endFilling()). Returns where the digits go.
  std::uint64_t beginAuthenticatedImport(const std::string& datetime, const std::string& origin,
                                         std::size_t authenticatorBytes);
  void setAuthenticator(std::uint64_t offset, std::string_view digits);
  void beginEntry(const EntryHeader& header);
  void appendData(std::string_view bytes);
  void endEntry();

  // Entries whose data is written later, by several threads at once
  // (sealed data, sealed on its way into the vault): the header goes out
  // with room for the CRC (header.crc is not used): its line and a "fill="
  // line after it that pads it to eight digits, so its length never
  // depends on the CRC; header.size bytes are left for the data. Between
  // beginFilling() and endFilling(), fillData() writes into those bytes
  // from any thread, and setCrc() writes an entry's CRC into its room and
  // returns the entry's header lines exactly as they now stand.
  struct LaterEntry {
    std::uint64_t dataOffset = 0;
    std::uint64_t crcOffset = 0;
    std::uint64_t headerOffset = 0;  // where its "file=" line starts
    std::string headerText;          // its lines as written, the CRC's room unfilled
  };
  LaterEntry appendEntryFilledLater(const EntryHeader& header);
  void beginFilling();
  void fillData(std::uint64_t offset, std::string_view bytes);
  std::string setCrc(const LaterEntry& entry, std::uint32_t crc);
  void endFilling();
  void endImport();

  // Everything on stable storage (the directory too when the vault is new),
  // then closed, which releases the lock. Throws VaultWriteError, and
  // ImportInterrupted for a signal noted before the sync finished: the
  // import is then not committed, and rollback() undoes it.
  // `beforeRelease` runs once the import is on stable storage and before the
  // lock is let go: what it throws leaves the import undoable by rollback().
  void commit(const std::function<void()>& beforeRelease = {});

  // Cuts the vault back to its length at lock() and syncs it; a vault that
  // lock() created is removed. Returns what went wrong, if anything did.
  std::error_code rollback() noexcept;

 private:
  VaultAppender(std::string path, vault_fs::FileHandle handle, bool readable)
      : path_(std::move(path)), handle_(std::move(handle)), readable_(readable) {}
  std::error_code openOrCreate();
  bool lockNamedFile();
  void write(std::string_view bytes);
  void flush();
  void reserve(std::uint64_t bytes);
  void dropInterruptedImport();
  void markImportBeingWritten();
  void stopNotingSignals() noexcept { signals_.reset(); }
  [[noreturn]] void fail(const std::error_code& error);

  std::string path_;
  vault_fs::FileHandle handle_;
  bool readable_ = true;
  bool regular_ = true;
  bool created_ = false;
  bool locked_ = false;
  bool touched_ = false;  // bytes may have reached the file since lock()
  std::uint64_t startLength_ = 0;
  bool startsAtLineStart_ = true;
  vault_fs::FileIdentity identity_;
  std::string pending_;
  std::uint64_t flushedEnd_ = 0;  // where pending_ goes: the vault's length once it is written
  bool filling_ = false;  // O_APPEND is off, and writes go to offsets
  std::uint64_t droppedBytes_ = 0;
  std::unique_ptr<commit_signals::NotingSignals> signals_;
};
