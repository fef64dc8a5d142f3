#pragma once
// The second half of an import: the plan appended as one import under the
// vault's lock, all or nothing. Each file is read again on its way in and
// must still be what the plan read; any failure once writing began cuts
// the vault back to its length before the import.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ops/console_text.hpp"
#include "ops/import_plan.hpp"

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
