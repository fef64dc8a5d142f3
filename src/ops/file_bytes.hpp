#pragma once
// A stored file's own bytes out of the vault: the stored bytes checked
// against their CRC-32 and, for a sealed entry, opened with the vault's key
// chunk by chunk. The one way every command that restores or prints a file
// reads it.

#include <cstdint>
#include <functional>
#include <string_view>

#include "crypto/import_auth.hpp"
#include "crypto/key_derivation.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

// What opens a sealed entry: the vault's key and, for an authenticated
// import, the link it chains from (its sealed data is bound to it).
struct EntryOpening {
  const vault_crypto::VaultKey* key = nullptr;
  const vault_crypto::ChainLink* chainsFrom = nullptr;
};

// Hands the file's bytes to `sink` as they are read (and, when sealed,
// authenticated chunk by chunk). Only an Ok result means they were all there
// and genuine, and that the data ends where the writer ends it: a caller
// commits nothing before it. `size` is the stored size. A sealed entry
// without the key (or, for chained data, the link) is thrown, and so is one
// of an unknown cipher.
EntryCheck streamFileBytes(VaultSource& vault, const VaultEntry& entry, std::uint64_t size,
                           const EntryOpening& opening, const std::function<void(std::string_view)>& sink);
