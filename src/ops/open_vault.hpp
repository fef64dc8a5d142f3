#pragma once
// One command's open vault: every command and the wizard read, unlock and
// check a vault through one of these. It owns the open file and one
// framing pass (imports, entries, damage, the numbering `list` shows), and
// unlocks lazily and once: key lines, this machine's record, the
// passphrase, the key, the chain. Only a command that needs the key pays
// for it. Every stored copy is handed back through handBack(), which gives
// the final verdict (authentic, intact, exactly framed, or what is wrong).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "ops/command_result.hpp"
#include "crypto/passphrase_source.hpp"
#include "ops/entry_verdict.hpp"
#include "ops/file_bytes.hpp"
#include "ops/import_authentication.hpp"
#include "ops/vault_check.hpp"
#include "ops/vault_encryption.hpp"
#include "ops/vault_record.hpp"
#include "vault/vault_source.hpp"

// A warning line for the user, without its "[Keyhold] Aviso: ".
using VaultWarn = std::function<void(const std::string&)>;

struct OpenVaultOptions {
  const vault_crypto::PassphraseSources* passphrases = nullptr;  // the process's when null
  VaultWarn warn;
  VaultWarn rollback;  // when set, a rollback is said here instead of as a warning
};

class OpenVault {
 public:
  using Warn = VaultWarn;
  using Options = OpenVaultOptions;

  // The vault (vault_path) opened for reading: nothing, with `why`, when it
  // is missing, unreadable or not a regular file. Other failures throw.
  static std::optional<OpenVault> open(std::error_code& why, Options options = {});
  // Over bytes already open (tests, fuzzing).
  OpenVault(std::unique_ptr<VaultSource> source, Options options);

  OpenVault(OpenVault&&) noexcept;
  OpenVault& operator=(OpenVault&&) noexcept;
  ~OpenVault();

  VaultSource& source() { return *source_; }
  std::uint64_t length() const { return source_->length(); }
  // Where the passphrase comes from, when it is asked for from now on.
  void setPassphrases(const vault_crypto::PassphraseSources* passphrases) { options_.passphrases = passphrases; }
  // Whether a writer was appending when the vault was opened (its import is left out).
  bool writerBusy() const;

  const VaultFraming& framing();
  // The vault's own lines, parsed once; damaged ones are thrown (VaultReadError).
  // Neither this nor encrypted() keeps the framing: a command that needs no
  // more (an import into a plaintext vault) holds no entry in memory.
  const std::optional<VaultKeyLines>& keyLines();
  // Key lines, or any sealed entry: a vault stripped of its key lines is
  // still an encrypted one.
  bool encrypted();
  // This machine's record of an encrypted vault (null for a plaintext one);
  // the rollback check, which needs no passphrase, is made once, on first
  // use, and said through the warning.
  VaultWatch* watch();

  // When this machine saw the vault at this path encrypted and it is not
  // now: the one line that refuses it.
  std::optional<std::string> downgradeRefusal();

  // Asks for the passphrase now and starts deriving the key on a thread of
  // its own; key() waits for it. A missing source or changed key lines are
  // thrown at once.
  // `despiteChangedKeyLines`: verify, asked to check with the passphrase,
  // derives the key even though the key lines changed since this machine
  // saw them (the costs are bounded all the same).
  void beginUnlock(bool despiteChangedKeyLines = false);
  // The key another OpenVault opened for a vault with these same key lines
  // (the vault read again under its lock): no passphrase asked, no key
  // derived again. False, and nothing taken, when the lines differ.
  bool takeKey(const VaultKeyLines& openedFor, vault_crypto::VaultKey key);
  const vault_crypto::VaultKey& key();
  // The chain walked with the key, once.
  const std::vector<ImportAuthenticity>& authenticity();
  const ImportChain& chain();

  // Asks for the passphrase now when any of `entries` is sealed and not foreign.
  void unlockFor(const std::vector<const VaultEntry*>& entries);

  // Why a copy must not be handed back, known without reading its data:
  // foreign, or its import forged or torn (asks for the key when needed).
  std::optional<EntryVerdict> refusal(int import, const VaultEntry& entry);
  // Why import `number` is refused whole: changed or inserted without the passphrase.
  std::optional<std::string> importRefusal(int number);
  EntryOpening opening(int import);

  // The copy's bytes to `sink` as they are read and checked; the verdict is
  // final only at the end, so a caller commits nothing before it.
  EntryVerdict handBack(int import, const VaultEntry& entry, const std::function<void(std::string_view)>& sink);

  // Moves this machine's record on to the chain as this vault holds it,
  // with the writers' lock held: only forward, and only while the path
  // still names this file. False when it did not move (a warning says why).
  bool recordChainHeld();

  // Every entry's verdict without the key (data, framing, foreign), on
  // worker threads, in vault order; with `openings`, sealed data is opened too.
  void checkEntries(const std::function<void(std::size_t, const VaultEntry&, const EntryVerdict&)>& checked,
                    const std::function<void(std::uint64_t)>& progress = {},
                    const std::vector<EntryOpening>* openings = nullptr);

 private:
  struct Unlock;
  // The vault's own lines, and whether any entry is sealed, read without
  // keeping any entry (through to the end only when there are no such lines).
  struct Glance {
    std::vector<std::pair<std::string, std::string>> vaultLines;
    bool sealed = false;
  };
  const Glance& glance();
  void warn(const std::string& line) const;
  void checkRollback();
  std::unique_ptr<VaultSource> source_;
  VaultFile* file_ = nullptr;  // the source, when it is the vault file
  Options options_;
  std::optional<VaultFraming> framing_;
  std::optional<Glance> glance_;
  std::optional<std::optional<VaultKeyLines>> keyLines_;
  std::optional<VaultWatch> watch_;
  bool rollbackChecked_ = false;
  std::unique_ptr<Unlock> unlock_;
};


struct Console;

// The vault opened for a command, with its warnings on the console's error
// stream ("[Keyhold] Aviso: ...") unless `warnings` is false (a command that
// opens the vault again under its lock says them then); nothing when there
// is none to open, after the command's refusal (`missingWords`, with the
// system's reason).
std::optional<OpenVault> openForCommand(const Console& console, std::string_view missingWords,
                                        const vault_crypto::PassphraseSources* passphrases = nullptr,
                                        bool warnings = true);

// A vault read by streaming (list, files): opened (or refused on the
// console, nothing when there is none), read by `read` through a reader
// that warns of damage on the console and a chain reader fed by `read`,
// then checked against this machine's record.
CommandResult streamVault(const Console& console, const std::function<void(VaultReader&, StoredChainReader&,
                                                                          VaultFile&)>& read);

// The rollback check of a vault read by streaming (list, files), which
// needs no passphrase: the vault's own lines and its chain as stored, read
// from `file`; each line said through `warn`.
void warnOfRollback(const std::vector<std::pair<std::string, std::string>>& vaultLines, const StoredChain& chain,
                    const VaultFile* file, const VaultWarn& warn);
