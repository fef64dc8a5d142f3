#pragma once

#include <string>
#include <vector>

#include "vault/vault_index.hpp"
#include "vault/vault_source.hpp"

// One stored copy of a name, with the import it belongs to.
struct StoredCopy {
  VaultEntry entry;
  int import = 0;
  std::string datetime;
};

// Every entry named exactly `name`, in vault order. Read errors are thrown.
std::vector<StoredCopy> findCopies(VaultSource& vault, const std::string& name);
