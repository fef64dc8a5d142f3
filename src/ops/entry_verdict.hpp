#pragma once
// What a command may say of one stored copy: the one verdict that cat,
// extract, restore, verify and the wizard all reach, and the one table that
// turns it into each front end's words.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vault/entry_data.hpp"
#include "vault/vault_index.hpp"

struct EntryVerdict {
  enum class Kind {
    Intact,        // authentic where that can be known, matching its CRC-32, exactly framed
    ShortData,     // the vault holds fewer bytes than recorded
    CrcMismatch,   // the stored bytes fail their CRC-32
    Unframed,      // not followed by the writer's exact "\n#DATA_END\n": the size is not shown true
    SealedBroken,  // sealed bytes that match their CRC-32 but do not open
    Foreign,       // in an encrypted vault, not sealed as this version seals
    ForgedImport,  // its import was changed or inserted without the passphrase
    TornImport,    // its import broke off (a crash)
  };
  Kind kind = Kind::Intact;
  EntryCheck check;    // the data's own check, for the data kinds
  std::string reason;  // Foreign, ForgedImport, TornImport: the line that says why

  bool intact() const { return kind == Kind::Intact; }
};

// The verdict of a data check: a copy whose bytes check but whose framing
// is not exactly the writer's is Unframed.
EntryVerdict dataVerdict(const VaultEntry& entry, const EntryCheck& check);

// Who is told.
enum class VerdictVoice {
  CommandLine,  // cat, extract, restore: "Dados corrompidos no vault para NAME: ..."
  Wizard,       // the wizard's boxes: "CRC mismatch: ..."
  Verify,       // verify's problem lines, without the import's label
};

// The words for a verdict that is not Intact; `shownName` is the entry's
// name as the console shows it.
std::string verdictText(const EntryVerdict& verdict, const VaultEntry& entry, std::string_view shownName,
                        VerdictVoice voice);

// A short word for verify's JSON that stays the same across versions.
std::string_view verdictKind(const EntryVerdict& verdict);
