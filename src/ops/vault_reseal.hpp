#pragma once
// A whole vault written anew under a new key: what a new passphrase, a new
// recovery key and encrypting a plain vault all do. Every import keeps its
// place, datetime, origin, names, SMART and fact lines and contents; every
// entry is opened (or, from a plain vault, read), checked, sealed again
// under a fresh stream header, and every import authenticated again in the
// new key's chain. Nothing sealed under the old key is carried over.

#include <cstdint>
#include <functional>

#include "ops/open_vault.hpp"
#include "ops/vault_encryption.hpp"
#include "ops/vault_rewrite.hpp"

struct ResealCounts {
  std::uint64_t imports = 0;
  std::uint64_t files = 0;
};

// Writes the new vault to `out`. The old vault must be unlocked already
// when it is an encrypted one. A copy that is not whole and authentic (or,
// in a plain vault, intact) is thrown, naming its import and file: nothing
// half-sealed ever replaces the vault. `progress` hears the plain bytes done.
RewrittenVault resealVault(OpenVault& vault, const NewVaultKey& fresh, RewriteOutput& out, ResealCounts& counts,
                           const std::function<void(std::uint64_t)>& progress = {});
