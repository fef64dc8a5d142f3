#pragma once
// The one way a stored file comes back to disk, for the command line and
// the wizard alike. The bytes are streamed from the vault into an unnamed
// temporary file in the target directory while their CRC-32 is computed;
// only a complete copy that matches is linked in under its name, so no
// partial or damaged copy of a key is ever visible, whatever stops the
// process. Where the file system has no unnamed files, a named temporary
// file is used and removed on SIGINT, SIGTERM and SIGHUP.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "ops/file_bytes.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

enum class NamingPolicy {
  Replace,   // the name as it is; an existing file there is replaced, a link never written through
  Numbered,  // never overwrite: key.bin, else key_1.bin ... key_999.bin
};

struct RestoreRequest {
  std::string directory;    // created when missing (mode 0700)
  bool createParents = false;  // create missing parents too, not just the last level
  std::string name;         // the output name, one path component
  NamingPolicy policy = NamingPolicy::Numbered;
  EntryOpening opening;      // for sealed entries
  // The file's own bytes are synced either way; the directory's names are
  // left for the caller to sync once for many files (syncRestoredNames).
  bool deferDirectorySync = false;
  // `directory` stands already, made by an earlier file of the same restore
  // (whose outcome names what was made): it is not looked at again.
  bool directoryMade = false;
};

struct RestoreOutcome {
  bool restored = false;  // false: the stored copy is damaged, and nothing was written
  std::string path;       // directory + "/" + the name taken
  std::uint64_t bytes = 0;  // the file's bytes written (the plaintext of a sealed entry)
  EntryCheck check;
  std::vector<std::string> createdDirectories;  // made for it, outermost first (deferred syncs only)
};

// Restores `size` bytes at the entry's data offset checked against its CRC.
// A damaged copy leaves no file and no directory this call created behind.
// Failures to write throw std::runtime_error ("Erro ao gravar PATH: ..."),
// failures to read VaultReadError.
RestoreOutcome restoreEntry(VaultSource& vault, const VaultEntry& entry, std::uint64_t size,
                            const RestoreRequest& request);

// Makes the names of files restored with deferDirectorySync durable:
// `directory` itself, then the parent of each directory made for them.
// Throws std::runtime_error ("Erro ao gravar DIR: ...") on failure.
void syncRestoredNames(const std::string& directory, const std::vector<std::string>& createdDirectories);

// restoreEntry in two steps, so that many files can be synced together
// (syncStagedTogether) before any is named: constructing writes the checked
// bytes to an unnamed file (throwing as restoreEntry does); finish() syncs
// them, unless that was done, and gives them their name. Dropped
// unfinished, it leaves nothing behind.
class StagedRestore {
 public:
  StagedRestore(VaultSource& vault, const VaultEntry& entry, std::uint64_t size, const RestoreRequest& request);
  ~StagedRestore();
  StagedRestore(const StagedRestore&) = delete;
  StagedRestore& operator=(const StagedRestore&) = delete;
  // What the write found: a damaged copy is known before finish().
  const RestoreOutcome& staged() const { return outcome_; }
  // Whether a checked copy waits for finish() (not a damaged or short one).
  bool holdsCopy() const { return !finished_; }
  RestoreOutcome finish();

 private:
  friend void syncStagedTogether(const std::vector<StagedRestore*>& files);
  struct Copy;
  void syncBytes();
  void abandon() noexcept;
  RestoreRequest request_;
  RestoreOutcome outcome_;
  std::vector<std::string> createdDirectories_;
  std::unique_ptr<Copy> copy_;
  bool finished_ = false;
  bool synced_ = false;
  std::error_code syncError_;
};

// The most files a caller may hold staged at once.
inline constexpr std::size_t kMostStagedAtOnce = 512;

// Puts the bytes of every file staged in `files`, all for one directory, on
// stable storage: for 32 files or more one sync of their file system, else
// (or where that is refused or fails) a sync of each, whose failure its
// finish() throws.
void syncStagedTogether(const std::vector<StagedRestore*>& files);

// The name a copy of `name` takes as its choice `number` when names before
// it are taken: 0 is the name itself, 1 to 999 are stem_1.ext to
// stem_999.ext, the stem shortened where needed so that every name fits the
// file system's 255-byte limit.
std::string numberedName(const std::string& name, int number);

