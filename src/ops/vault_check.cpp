/*
 * Frames a vault's imports without reading their data, then checks every entry's data on worker
 * threads and hands the results back in vault order.
 */
#include "ops/vault_check.hpp"

#include <algorithm>
#include <atomic>

#include "ops/ordered_workers.hpp"
#include "ops/vault_encryption.hpp"

VaultFraming readVaultFraming(VaultSource& vault) {
  VaultFraming framing;
  CollectingReporter damage;
  VaultReader reader(vault, &damage);
  for (VaultGroup import; reader.nextImport(import);) {
    // Recorded before the push, so damageBefore[i] counts the reports found before import i's
    // entries.
    framing.damageBefore.push_back(damage.reports.size());
    framing.imports.push_back(std::move(import));
  }
  framing.damage = std::move(damage.reports);
  framing.vaultLines = reader.vaultLines();
  return framing;
}

void checkEntryData(VaultSource& vault, const VaultFraming& framing,
                    const std::function<void(std::size_t, const VaultEntry&, const EntryCheck&)>& checked,
                    const std::function<void(std::uint64_t)>& progress,
                    const std::vector<EntryOpening>* openings) {
  std::vector<const VaultEntry*> entries;
  std::vector<const EntryOpening*> entryOpenings;
  for (std::size_t i = 0; i < framing.imports.size(); ++i)
    for (const VaultEntry& entry : framing.imports[i].entries) {
      entries.push_back(&entry);
      // An entry gets its import's opening only when that opening can open its cipher. Otherwise
      // its data goes through streamEntryData.
      entryOpenings.push_back(openings != nullptr && opens(entry, (*openings)[i]) ? &(*openings)[i] : nullptr);
    }
  // Reading from the page cache is a copy that one core does at a fraction
  // of what the memory gives: the data is read on worker threads.
  std::atomic<std::uint64_t> bytesRead{0};
  OrderedWorkers<EntryCheck> checks(entries.size(), [&](std::size_t index) {
    const auto count = [&](std::string_view chunk) { bytesRead += chunk.size(); };
    if (entryOpenings[index] != nullptr)
      return streamFileBytes(vault, *entries[index], entries[index]->size, *entryOpenings[index], count);
    return streamEntryData(vault, *entries[index], count);
  });
  // Runs on this thread while it waits for a result, and reads the atomic count the workers add
  // to.
  const std::function<void()> waiting = [&] {
    if (progress) progress(bytesRead);
  };
  // next walks the entries in the same nested order they were collected in, so result(next)
  // matches entries[next] and its import i.
  std::size_t next = 0;
  for (std::size_t i = 0; i < framing.imports.size(); ++i)
    for (const VaultEntry& entry : framing.imports[i].entries) checked(i, entry, checks.result(next++, waiting));
}

