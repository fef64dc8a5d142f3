#pragma once
// The one way a vault file is ever replaced whole (a new passphrase, a
// recovery key, encrypting a plain vault, forgetting a file). It runs under
// the vault's lock: the new vault is written beside the old one, synced,
// renamed over it, and the directory synced, so after a crash at any moment
// the vault is the old one or the new one, whole. A temporary file a killed
// rewrite left behind is removed by the next command that takes the lock.
//
// Readers running beside a rewrite see one vault or the other. A writer that
// was waiting for the lock while the file was replaced finds that the path
// no longer names the file it locked, and opens the new one.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ops/console_text.hpp"
#include "ops/import_authentication.hpp"
#include "ops/open_vault.hpp"
#include "vault/commit_signals.hpp"

// A signal that undid a rewrite: the old vault stands, and the command line
// ends the process by that signal.
class RewriteInterrupted : public commit_signals::ImportInterrupted {
 public:
  using commit_signals::ImportInterrupted::ImportInterrupted;
};

// The new vault's bytes, written in order into the file beside the old one.
// Failures are thrown (VaultWriteError), and the rewrite then leaves the old
// vault in place.
class RewriteOutput {
 public:
  virtual ~RewriteOutput() = default;
  // Appends at the end.
  virtual void append(std::string_view bytes) = 0;
  // Writes over bytes already appended (a placeholder filled in later).
  virtual void writeAt(std::uint64_t offset, std::string_view bytes) = 0;
  virtual std::uint64_t length() const = 0;
};

// Appends `length` bytes of `vault` from `offset` to `output` in large
// blocks: what a rewrite keeps as it was is copied, not parsed again.
void copyVaultBytes(VaultSource& vault, std::uint64_t offset, std::uint64_t length, RewriteOutput& output);

// What the new vault is, as the one who composed it knows it: this
// machine's records follow it.
struct RewrittenVault {
  std::vector<std::pair<std::string, std::string>> vaultLines;  // its own lines, empty when plaintext
  StoredChain chain;                                            // as storedChain() would read it back
};

class VaultRewrite {
 public:
  // Opens the vault and takes its lock, waiting for any writer, and makes
  // sure the path still names the file it locked (opening the new one when
  // it was replaced meanwhile); removes a temporary a killed rewrite left.
  // Nothing, after the command's refusal on `console` (with `missingWords`
  // and the system's reason), when there is no vault or it cannot be
  // opened or locked; nothing too, after one line, for a vault this
  // machine's record names as cut back or replaced (rewriting it would
  // make the old copy current) or as encrypted once. Warnings go to
  // `options.warn`, the console's error stream when unset.
  //
  // Until replace(), a signal ends the command at once (nothing is written
  // yet): ask for every passphrase before replace(), not inside `compose`,
  // where SIGINT, SIGTERM and SIGHUP are only noted until the next write.
  static std::optional<VaultRewrite> begin(const Console& console, std::string_view missingWords,
                                           OpenVaultOptions options = {});

  VaultRewrite(VaultRewrite&&) noexcept;
  VaultRewrite& operator=(VaultRewrite&&) noexcept;
  ~VaultRewrite();  // releases the lock

  // The vault as it stands under the lock.
  OpenVault& vault();

  // Writes the new vault through `compose`, syncs it, renames it over the
  // old one and syncs the directory; then this machine's records follow
  // the new vault (the old record remembers that its vault was replaced).
  // On any failure, and on SIGINT, SIGTERM or SIGHUP, the temporary is
  // removed and the old vault stays as it was (a signal is then thrown as
  // RewriteInterrupted). Returns the new length. Call once.
  std::uint64_t replace(const std::function<RewrittenVault(RewriteOutput&)>& compose);

 private:
  struct State;
  explicit VaultRewrite(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
