#pragma once
// The second half of an import: the plan appended as one import under the
// vault's lock, all or nothing. Each file is read again on its way in and
// must still be what the plan read; any failure once writing began cuts
// the vault back to its length before the import.
//
// The same transaction appends imports whose files come from elsewhere
// (another vault's stored copies) with their datetime, origin and header
// lines given: several imports under one lock, chained one after another,
// and this machine's record moved on once.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ops/console_text.hpp"
#include "ops/import_plan.hpp"
#include "ops/sealing_pipeline.hpp"

struct CommittedImport {
  std::string datetime;
  std::uint64_t bytes = 0;  // the files' own bytes stored
  // An encrypted vault's: whether this machine's record moved on with the
  // import, and why not (the import stands either way).
  bool recordMoved = true;
  std::vector<std::string> recordWarnings;
  bool createdEncrypted = false;  // the import made the vault, encrypted
};

// Nothing when the vault cannot be locked (refused on `err`); failures
// after that are thrown, with the vault as it was.
std::optional<CommittedImport> commitImport(ImportPlan& plan, const Console& console, std::ostream& err);

// One file of an import as the commit writes it: its header facts, and
// where its own bytes come from.
struct FileToWrite {
  std::string name;
  SourceRead read;  // its own bytes' size and CRC-32, as the plan read them
  SmartInfo smart;
  // Header lines after the SMART lines ("key=" with its "=", value), as a
  // plaintext entry and as a sealed one carries them.
  std::vector<std::pair<std::string, std::string>> plainLines, sealedLines;
  std::string path;  // read again from here...
  PlainBytes bytes;  // ...unless its bytes come from here
};

struct ImportToWrite {
  std::optional<std::string> datetime;  // nothing: the moment it is written
  std::string origin;
  std::vector<FileToWrite> files;
};

// How this machine's record of an encrypted vault moves with a commit.
enum class RecordMove {
  Forward,   // on to the new chain end, unless the vault was found cut back
  JoinFork,  // set to the new chain end even where the record saw another
             // copy's branch last: the owner joins the two
};

struct CommittedImports {
  std::vector<std::string> datetimes;  // one per import, in order
  std::uint64_t bytes = 0;             // the files' own bytes stored
  bool recordMoved = true;
  std::vector<std::string> recordWarnings;
  bool createdEncrypted = false;  // the imports made the vault, encrypted
};

// Whether nothing was appended to the vault since the plan read it (a
// crash's debris cut under the lock aside: it was on no chain).
bool plannedVaultUnchanged(ImportPlan& plan, const VaultAppender& vault);

// The imports `compose` gives, once the vault is locked (it may throw, and
// the vault is then as it was), appended to `target`'s vault in order, all
// or nothing. Nothing when the vault cannot be locked (refused on `err`).
using ComposeImports = std::function<std::vector<ImportToWrite>(const VaultAppender&)>;
std::optional<CommittedImports> commitImports(ImportPlan& target, const ComposeImports& compose, RecordMove move,
                                              const Console& console, std::ostream& err);
