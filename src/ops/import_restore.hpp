#pragma once

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "crypto/key_derivation.hpp"
#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"
#include "ops/entry_restore.hpp"
#include "ops/import_choice.hpp"
#include "ops/entry_verdict.hpp"
#include "ops/open_vault.hpp"
#include "ops/vault_check.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

// What became of one entry of a restored import: restored, refused or
// damaged (`verdict`, nothing written), or a failure to write (`error`).
struct EntryRestoreResult {
  const VaultEntry& entry;
  std::optional<RestoreOutcome> outcome;
  std::optional<EntryVerdict> verdict;
  std::string error;
  bool restored() const { return outcome && outcome->restored; }
  // Why it was not restored, in `voice`'s words.
  std::string failure(VerdictVoice voice) const;
};

// An import refused whole: changed or inserted without the passphrase.
class ImportRefused : public std::runtime_error {
 public:
  explicit ImportRefused(const std::string& why);
};

// Restores every entry of import `number` of the open vault into `directory` (created with its
// parents, mode 0700): checksums verified, never overwriting (numbered
// names), never through a link, files 0600. Each entry's result goes to
// `report` as it is known; a failure to write one does not stop the others.
// The vault's key is asked for when any entry is sealed (a wrong passphrase
// is thrown before anything is written), and an import that is not
// authentic is thrown (ImportRefused) before anything is written. In an
// encrypted vault a foreign entry is reported as not restored. A read error
// of the vault is thrown.
void restoreImportEntries(OpenVault& vault, int number, const std::string& directory,
                          const std::function<void(const EntryRestoreResult&)>& report);

// The command `restore`: restoreImportEntries of the import chosen, with one
// line per file, then a summary. Incomplete when any file could not be
// restored (the others still are); an import that does not exist is refused
// on `err`.
CommandResult restoreImport(const ImportChoice& choice, const std::string& directory, const Console& console,
                            const vault_crypto::PassphraseSources* passphrases = nullptr);
