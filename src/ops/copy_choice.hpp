#pragma once
// Which stored copy of a name a command hands back: the one place that
// decides it, for extract, cat and the wizard alike. By name, the first
// copy that is intact wins and a damaged one is passed over; by import
// (a number, or the newest), it is that import's copy or none.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crypto/passphrase_source.hpp"
#include "ops/file_bytes.hpp"
#include "ops/import_choice.hpp"
#include "ops/vault_check.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

// One stored copy of a name, with the import it belongs to.
struct StoredCopy {
  VaultEntry entry;
  int import = 0;
  std::string datetime;
};

// The copies a choice may hand back, in the order they are tried.
struct CopyCandidates {
  enum class Missing {
    None,
    NotStored,    // no copy of the name anywhere
    NotInImport,  // copies exist, none in the import asked for
  };
  Missing missing = Missing::None;
  std::vector<StoredCopy> copies;
  VaultFraming framing;  // the whole vault's, for the authenticity check
};
CopyCandidates copyCandidates(VaultSource& vault, const std::string& name, const ImportChoice& choice);

// The vault file itself and the candidates in it; nothing when there is no
// vault to open.
struct VaultCopies {
  VaultFile vault;
  CopyCandidates candidates;
};
std::optional<VaultCopies> copiesInVaultFile(const std::string& name, const ImportChoice& choice);

// Tries one copy: nothing when it was handed back, else why not. Whatever
// it throws (a write failure) ends the choice.
using CopyAttempt = std::function<std::optional<std::string>(const StoredCopy&, const EntryOpening&)>;

struct ChosenCopy {
  std::optional<StoredCopy> taken;
  bool earlierDamaged = false;  // copies before the one taken were passed over
  // Imports after the taken copy's holding other bytes under the name (an
  // unchanged file imported again is no news); the newest last.
  std::vector<int> newerImports;
  // When none was taken: the first copy's failure, and how many were tried.
  std::string failure;
  std::size_t tried = 0;
};

// The line that names newer copies than the one taken, with how to get the
// newest (`command` is "cat" or "extract"); empty when there are none.
std::string newerCopiesText(const ChosenCopy& chosen, const std::string& shownName, const std::string& command);

// The command line's words when no copy was taken: the first failure, and
// that none of several copies is intact.
std::string noIntactCopyText(const ChosenCopy& chosen);

// Asks for the vault's key once when any candidate is sealed (a wrong
// passphrase is thrown), then tries the candidates in order until one is
// taken. In an encrypted vault a foreign copy, or one of an import that is
// not authentic, is passed over like a damaged one, and never tried.
// `candidates` must not be missing.
// `warn` hears a warning line (a vault cut back since this machine saw it).
ChosenCopy takeCopy(VaultSource& vault, const CopyCandidates& candidates,
                    const vault_crypto::PassphraseSources* passphrases, const CopyAttempt& attempt,
                    const std::function<void(const std::string&)>& warn = {});
