#pragma once
// Which stored copy of a name a command hands back: the one place that
// decides it, for extract, cat and the wizard alike. By name, the first
// copy that is intact wins and a damaged one is passed over; by import
// (a number, or the newest), it is that import's copy or none.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ops/entry_verdict.hpp"
#include "ops/import_choice.hpp"
#include "ops/open_vault.hpp"
#include "vault/vault_index.hpp"

// One stored copy of a name, with the import it belongs to.
struct StoredCopy {
  const VaultEntry* entry = nullptr;  // in the open vault's framing
  int import = 0;
  std::string datetime;
};

// The copies a choice may hand back, in the order they are tried, and the
// later copies of the name that are not tried (to tell of newer ones).
struct CopyCandidates {
  enum class Missing {
    None,
    NotStored,    // no copy of the name anywhere
    NotInImport,  // copies exist, none in the import asked for
  };
  Missing missing = Missing::None;
  std::vector<StoredCopy> copies;
  std::vector<StoredCopy> all;  // every copy of the name, in vault order
};
CopyCandidates copyCandidates(OpenVault& vault, const std::string& name, const ImportChoice& choice);

// Tries one copy: nothing when it was handed back, else why not, in the
// caller's words. Whatever it throws (a write failure) ends the choice.
using CopyAttempt = std::function<std::optional<std::string>(const StoredCopy&)>;

struct ChosenCopy {
  std::optional<StoredCopy> taken;
  bool earlierDamaged = false;  // copies before the one taken were passed over
  // Imports after the taken copy's holding other bytes under the name (an
  // unchanged file imported again is no news); the newest last.
  std::vector<int> newerImports;
  // Later copies that may not be handed back (a forged or torn import, a
  // foreign entry), each with why: never passed over in silence.
  std::vector<std::pair<int, std::string>> newerRefused;
  // When none was taken: the first copy's failure, and how many were tried.
  std::string failure;
  std::size_t tried = 0;
};

// The line that names newer copies than the one taken, with how to get the
// newest (`command` is "cat" or "extract"); empty when there are none.
std::string newerCopiesText(const ChosenCopy& chosen, const std::string& shownName, const std::string& command);
// One line per later copy that was refused: "a.key: a copia da importacao 2
// nao foi usada: importacao 2 foi alterada ou inserida sem a senha".
std::vector<std::string> refusedNewerTexts(const ChosenCopy& chosen, const std::string& shownName);

// The command line's words when no copy was taken: the first failure, and
// that none of several copies is intact.
std::string noIntactCopyText(const ChosenCopy& chosen);

// Asks for the vault's key once when any candidate is sealed (a wrong
// passphrase is thrown), then tries the candidates in order until one is
// taken. A foreign copy, or one of an import that is not authentic, is
// passed over like a damaged one and never tried; its words are `voice`'s.
ChosenCopy takeCopy(OpenVault& vault, const CopyCandidates& candidates, const CopyAttempt& attempt,
                    VerdictVoice voice);
