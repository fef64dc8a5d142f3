#include "vault/vault_index.hpp"

#include <filesystem>
#include <fstream>

#include "vault/entry_data.hpp"
#include "vault/file_system.hpp"
#include "vault/vault_reader.hpp"

std::vector<VaultGroup> loadVaultIndex(std::string* error) {
  std::ifstream in;
  if (!openVaultForReading(in)) {
    if (error) *error = "Vault vazio ou inexistente.";
    return {};
  }
  std::vector<VaultGroup> groups;
  VaultReader reader(in);
  VaultGroup group;
  while (reader.nextGroup(group)) groups.push_back(std::move(group));
  return groups;
}
