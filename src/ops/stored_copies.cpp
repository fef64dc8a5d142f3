/*
 * Scans the whole vault once and collects every entry named exactly `name`, moved out with its
 * import's number and date.
 */
#include "ops/stored_copies.hpp"

#include "vault/vault_reader.hpp"

std::vector<StoredCopy> findCopies(VaultSource& vault, const std::string& name) {
  std::vector<StoredCopy> copies;
  VaultReader reader(vault);
  VaultGroup group;
  while (reader.nextGroup(group))
    for (VaultEntry& entry : group.entries)
      if (entry.file == name) copies.push_back({std::move(entry), group.number, group.datetime});
  return copies;
}
