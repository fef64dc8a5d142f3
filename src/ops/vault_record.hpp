#pragma once
// What this machine last saw of an encrypted vault, kept outside it: the
// tail of an append-only file can be cut by anyone who can write it, and
// only a machine that saw the longer vault can tell. One small file per
// vault, named by its salt, under $XDG_STATE_HOME/keyhold/ (by default
// ~/.local/state/keyhold/), mode 0600, replaced whole.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/import_auth.hpp"
#include "crypto/key_derivation.hpp"

struct VaultRecord {
  std::uint64_t imports = 0;          // authenticated imports on the chain
  vault_crypto::ChainLink last{};     // the newest one's authenticator
  std::string keyLines;               // digest of the vault's own lines
};

// Digest of a vault's own lines, as the record keeps it.
std::string keyLinesDigest(const std::vector<std::pair<std::string, std::string>>& vaultLines);

class VaultRecordFile {
 public:
  // The record of the vault with this salt; no place when neither
  // XDG_STATE_HOME nor HOME is set.
  explicit VaultRecordFile(const vault_crypto::Salt& salt);

  enum class Read { Missing, Found, Damaged };
  Read read(VaultRecord& record) const;
  // Written whole beside the old one and renamed over it. Throws on
  // failure, having put `previous` back (or no record, when there was none).
  void write(const VaultRecord& record, const std::optional<VaultRecord>& previous) const;
  const std::string& path() const { return path_; }

 private:
  std::string directory_;
  std::string path_;
  // Puts `text` in place; `renamed` is set once it has replaced the old record.
  void replace(const std::string& text, bool& renamed) const;
};

// What a record says of the vault's chain (the stored authenticators of
// its complete imports, in order): nothing when it agrees, else one line.
std::optional<std::string> rollbackProblem(const VaultRecord& record,
                                           const std::vector<vault_crypto::ChainLink>& chain);

// The checks every command that unlocks an encrypted vault makes with the
// record, and its update.
class VaultWatch {
 public:
  VaultWatch(const vault_crypto::Salt& salt, const std::vector<std::pair<std::string, std::string>>& vaultLines);

  // Before any key derivation: key lines (salt, costs) other than the ones
  // this machine saw are thrown, so a hostile edit cannot make a command
  // spend seconds and a gigabyte. A damaged record is a warning.
  void checkKeyLines();
  // After the chain is known: what the record says is missing, if anything.
  std::optional<std::string> rollback(const std::vector<vault_crypto::ChainLink>& chain);
  // Records `chain` as what this machine has now seen.
  void update(const std::vector<vault_crypto::ChainLink>& chain);

  // Lines to show the user (a damaged record), taken once.
  std::vector<std::string> takeWarnings() { return std::exchange(warnings_, {}); }

 private:
  VaultRecordFile file_;
  std::string keyLines_;
  std::optional<VaultRecord> record_;
  bool read_ = false;
  std::vector<std::string> warnings_;
  void load();
};
