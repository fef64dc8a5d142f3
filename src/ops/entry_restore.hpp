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

// restoreEntry in two steps, so that the syncs of many files can follow
// their writes: constructing writes the checked bytes to an unnamed file
// (throwing as restoreEntry does) and starts them on their way to disk;
// finish() syncs them and gives them their name. Dropped unfinished, it
// leaves nothing behind.
class StagedRestore {
 public:
  StagedRestore(VaultSource& vault, const VaultEntry& entry, std::uint64_t size, const RestoreRequest& request);
  ~StagedRestore();
  StagedRestore(const StagedRestore&) = delete;
  StagedRestore& operator=(const StagedRestore&) = delete;
  // What the write found: a damaged copy is known before finish().
  const RestoreOutcome& staged() const { return outcome_; }
  // Syncs the staged bytes (finish does it when this was not called, and
  // throws a failure of it); the syncs of a batch go before any of its
  // names, so that they share the file system's commits.
  void syncBytes();
  RestoreOutcome finish();

 private:
  struct Copy;
  void abandon() noexcept;
  RestoreRequest request_;
  RestoreOutcome outcome_;
  std::vector<std::string> createdDirectories_;
  std::unique_ptr<Copy> copy_;
  bool finished_ = false;
  bool synced_ = false;
  std::error_code syncError_;
};

// Numbered names for `name`: the name itself, then stem_1.ext to
// stem_999.ext, the stem shortened where needed so that every name fits the
// file system's 255-byte limit.
std::vector<std::string> numberedNames(const std::string& name);

// restoreEntry from the vault file itself; nothing when it cannot be
// opened, with the reason in `why` (none when it is missing).
std::optional<RestoreOutcome> restoreFromVaultFile(const VaultEntry& entry, std::uint64_t size,
                                                  const RestoreRequest& request, std::error_code& why);
