#pragma once

#include <functional>
#include <optional>
#include <string>

#include "crypto/key_derivation.hpp"
#include "crypto/passphrase_source.hpp"
#include "ops/command_result.hpp"
#include "ops/console_text.hpp"
#include "ops/entry_restore.hpp"
#include "ops/import_choice.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

// What became of one entry of a restored import: restored, damaged (nothing
// written), or a failure to write (`error`).
struct EntryRestoreResult {
  const VaultEntry& entry;
  std::optional<RestoreOutcome> outcome;
  std::string error;
  bool restored() const { return outcome && outcome->restored; }
};

// Restores every entry of `import` into `directory` (created with its
// parents, mode 0700): checksums verified, never overwriting (numbered
// names), never through a link, files 0600. Each entry's result goes to
// `report` as it is known; a failure to write one does not stop the others.
// The vault's key is asked for when any entry is sealed (a wrong passphrase
// is thrown before anything is written); a read error of the vault is thrown.
void restoreImportEntries(VaultSource& vault, const VaultGroup& import, const std::string& directory,
                          const vault_crypto::PassphraseSources* passphrases,
                          const std::function<void(const EntryRestoreResult&)>& report);

// The command `restore`: restoreImportEntries of the import chosen, with one
// line per file, then a summary. Incomplete when any file could not be
// restored (the others still are); an import that does not exist is refused
// on `err`.
CommandResult restoreImport(const ImportChoice& choice, const std::string& directory, const Console& console,
                            const vault_crypto::PassphraseSources* passphrases = nullptr);
