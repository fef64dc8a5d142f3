#pragma once
// How a vault ends, as the next writer sees it before appending. A writer
// killed mid-import (kill -9, a power cut) leaves its block unfinished at
// the very end: cut off inside a header line, inside an entry's data or its
// trailer, or right after an entry with no "#ENTRY_END" yet (an encrypted
// import's room reserved and never filled ends like that). That debris is
// safe to drop: no import that was ever acknowledged ends like that.
// Anything else (stray bytes after whole blocks, a damaged marker, a block
// damaged inside) is left where it is for verify to report. An unfinished
// block the reader finds glued to such bytes (its "#ENTRY_BEGIN" ending a
// damaged line, as older writers left a killed import) is debris from its
// marker on; the bytes before the marker stay, and the next import,
// appended right after them, is found again the same way.

#include <cstdint>
#include <optional>

#include "vault/vault_source.hpp"

// Where the debris of an interrupted import begins, when the vault ends in
// one; nothing otherwise. Throws VaultReadError.
std::optional<std::uint64_t> interruptedImportStart(VaultSource& vault);
