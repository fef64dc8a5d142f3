#pragma once
// A stored file's key facts as header lines: written at import after its
// SMART lines, and read back from the header lines as stored, so `files`
// and `audit` know what each key is without the passphrase.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "smart/key_facts.hpp"

// What the import read of a file: its key type ("private_key",
// "public_key" or "certificate") and facts, or that it is no key it knows.
struct EntryFacts {
  std::string keyType;  // empty: not a recognised key
  KeyFacts facts;
  bool isKey() const { return !keyType.empty(); }
};

// From the file's first bytes and its size.
EntryFacts readEntryFacts(std::string_view head, std::uint64_t size);

// The header lines ("key=" with its "=", value) that record `facts`; none
// for a file that is no key, unless `sayNoKey`: then its type line says
// "none", so a reader that cannot read the content (a sealed entry without
// the passphrase) tells it from a file imported before facts were
// recorded. A plaintext entry that is no key keeps the plain format's
// lines exactly; its content is there to be read.
std::vector<std::pair<std::string_view, std::string>> entryFactLines(const EntryFacts& facts, bool sayNoKey);

// The facts recorded in an entry's header lines (every line from "file="
// to "#DATA_BEGIN"); nothing when none were recorded. Values that do not
// parse are left out, as damaged lines are.
std::optional<EntryFacts> recordedEntryFacts(std::string_view headerText);

// The reason tokens joined by ",", and back.
std::string joinWeakReasons(const std::vector<std::string>& reasons);
std::vector<std::string> splitWeakReasons(std::string_view joined);
