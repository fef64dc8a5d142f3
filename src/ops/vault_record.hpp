#pragma once
// What this machine last saw of an encrypted vault, kept outside it: the
// tail of an append-only file can be cut by anyone who can write it, and
// only a machine that saw the longer vault can tell. One small file per
// vault, named by its salt, under $XDG_STATE_HOME/keyhold/ (by default
// ~/.local/state/keyhold/), mode 0600, replaced whole.
//
// The record only ever moves forward, and only under the vault's lock: a
// command with an older view of the vault never writes it back. It also
// keeps the state before its last move, so a reader that opened the vault
// while a writer was appending (it reads up to where that import begins)
// compares with the record as it was when the import began.
//
// The record never locks the keys away: one that cannot be read, written
// or trusted, or no state directory at all, is a warning, and only the
// rollback check is lost.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/import_auth.hpp"
#include "crypto/key_derivation.hpp"
#include "ops/import_authentication.hpp"

struct RecordedChain {
  std::uint64_t imports = 0;       // authenticated imports on the chain
  vault_crypto::ChainLink last{};  // the newest one's authenticator
};

// An authenticator a rewrite under the same salt took off the chain (an
// import whose files were forgotten), with the rewrite's date.
struct ReplacedLink {
  vault_crypto::ChainLink link{};
  std::string date;
};

struct VaultRecord {
  RecordedChain chain;
  std::string keyLines;                   // digest of the vault's own lines
  std::optional<RecordedChain> previous;  // the chain before the last move
  // When the vault with this salt was replaced by a rewrite under another
  // salt: any vault that still has it is an old copy.
  std::optional<std::string> replaced;
  // Links rewrites took off the chain, the newest last: a vault that still
  // holds one is an old copy.
  std::vector<ReplacedLink> replacedLinks;
};

// $XDG_STATE_HOME/keyhold, else ~/.local/state/keyhold; empty when neither
// variable is set.
std::string keyholdStateDirectory();
// `text` put whole at `path` in `directory` (made when missing, mode 0700):
// written under a name of its own, synced, renamed over, the directory
// synced. Throws ("Erro ao gravar o registro PATH: ...") on failure.
void writeStateFile(const std::string& directory, const std::string& path, const std::string& text);

// Digest of a vault's own lines, as the record keeps it.
std::string keyLinesDigest(const std::vector<std::pair<std::string, std::string>>& vaultLines);

class VaultRecordFile {
 public:
  // The record of the vault with this salt; no place when neither
  // XDG_STATE_HOME nor HOME is set.
  explicit VaultRecordFile(const vault_crypto::Salt& salt);

  enum class Read { Missing, Found, Damaged, Unreadable };
  // `why` says what went wrong for Unreadable (the system's reason).
  Read read(VaultRecord& record, std::string* why = nullptr) const;
  // Written whole under a name of its own beside the old one and renamed
  // over it. Throws on failure, leaving the old record in place.
  void write(const VaultRecord& record) const;
  const std::string& path() const { return path_; }
  bool placed() const { return !path_.empty(); }

 private:
  std::string directory_;
  std::string path_;
};

// What a record says of the vault's chain as stored: nothing when it
// agrees, else one line. `writerBusy`: an import was being written when
// the vault was read, so the record may already count it.
std::optional<std::string> rollbackProblem(const VaultRecord& record, const StoredChain& chain,
                                           bool writerBusy = false);

// This machine's records follow a rewrite of the vault at `vaultPath` from
// the vault with `oldLines` and `oldChain` to the one with `newLines` and
// `newChain`: the new vault's record is set to its chain exactly (a rewrite
// may move it to another chain), and the old one remembers it was replaced
// (its whole salt when the salt changed, else the links taken off the
// chain). A record's failure never undoes the rewrite: the lines to warn of
// are returned.
std::vector<std::string> followRewrite(const std::string& vaultPath,
                                       const std::vector<std::pair<std::string, std::string>>& oldLines,
                                       const StoredChain& oldChain,
                                       const std::vector<std::pair<std::string, std::string>>& newLines,
                                       const StoredChain& newChain);

// This machine's record of one vault, as every command that reads or
// writes an encrypted vault uses it.
class VaultWatch {
 public:
  // `vaultPath`, when given, is noted as a path this machine saw encrypted
  // whenever the record moves.
  VaultWatch(const vault_crypto::Salt& salt, const std::vector<std::pair<std::string, std::string>>& vaultLines,
             std::string vaultPath = {});

  // Before any key derivation: key lines (salt, costs) other than the ones
  // this machine saw are thrown, so a hostile edit cannot make a command
  // spend seconds and a gigabyte.
  void checkKeyLines();
  // Whether the key lines differ from the ones this machine saw (verify
  // reports it instead of refusing).
  bool keyLinesChanged();
  // What the record says is missing from `chain`, if anything.
  std::optional<std::string> rollbackFound(const StoredChain& chain, bool writerBusy = false);
  // Moves the record on to `chain` (with `link` the newest), forward only:
  // a record on disk that already saw as much is left alone. Call it only
  // holding the vault's lock. A failure is a warning (takeWarnings), and
  // false is returned.
  bool moveForward(std::uint64_t imports, const vault_crypto::ChainLink& link);

  // Lines to show the user (a record that cannot be read, written or
  // trusted), each taken once.
  std::vector<std::string> takeWarnings() { return std::exchange(warnings_, {}); }

 private:
  VaultRecordFile file_;
  vault_crypto::Salt salt_;
  std::string vaultPath_;
  std::string keyLines_;
  std::optional<VaultRecord> record_;
  bool read_ = false;
  std::vector<std::string> warnings_;
  void load();
};
