#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "crypto/key_derivation.hpp"
#include "tui/app.hpp"
#include "vault/vault_index.hpp"

// The menu's "Extract file": asks a stored name and a directory, restores
// the first entry of that name there and says how it went.
void tuiExtractFile(zadizi::App& app);

namespace wizard {

// Every entry named exactly `name`, with its group, in file order.
struct StoredCopy {
  const VaultGroup* group;
  const VaultEntry* entry;
};
std::vector<StoredCopy> findCopies(const std::vector<VaultGroup>& groups, const std::string& name);

// The vault's key when any of these is sealed, asked for on a masked
// screen (or read from the passphrase file); nothing when none is. A wrong
// passphrase is thrown.
std::optional<vault_crypto::VaultKey> keyForEntries(zadizi::App& app, const std::vector<const VaultEntry*>& entries);
std::optional<vault_crypto::VaultKey> keyForCopies(zadizi::App& app, const std::vector<StoredCopy>& copies);

// Said under the success text when the first copies were damaged.
std::string laterCopyText(const VaultGroup& group);

// The texts of the flow's boxes (catalogue texts in the current language).
std::string extractedText(const std::string& outputPath, std::uint64_t bytesWritten);
std::string fileNotFoundText(const std::string& name);

}  // namespace wizard
