#pragma once
// What `verify` and the wizard's browser both know of a vault: its imports
// as the reader frames them, the ranges it had to skip, and each entry's
// data checked against its CRC-32. One function checks, so the two cannot
// disagree about what is damaged.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ops/file_bytes.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_reader.hpp"
#include "vault/vault_source.hpp"

struct VaultFraming {
  std::vector<VaultGroup> imports;  // every import, empty ones too, in vault order
  std::vector<VaultDamage> damage;  // every range skipped, in vault order
  // How many damage reports stood before each import's entries.
  std::vector<std::size_t> damageBefore;
  // The vault's own lines (an encrypted vault's), before its first import.
  std::vector<std::pair<std::string, std::string>> vaultLines;
};

// The framing alone: quick, the reader jumps over the data.
VaultFraming readVaultFraming(VaultSource& vault);

// Checks every entry's data on worker threads, one per core, and hands each
// result to `checked` in vault order (import index, entry, result).
// `progress` hears the bytes read so far, now and then. With `openings`
// (one per import), sealed data that one opens is opened in full too.
void checkEntryData(VaultSource& vault, const VaultFraming& framing,
                    const std::function<void(std::size_t, const VaultEntry&, const EntryCheck&)>& checked,
                    const std::function<void(std::uint64_t)>& progress = {},
                    const std::vector<EntryOpening>* openings = nullptr);

