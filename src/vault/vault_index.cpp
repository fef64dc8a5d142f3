#include "vault/vault_index.hpp"

#include "vault/vault_reader.hpp"
#include "vault/vault_source.hpp"

std::vector<VaultGroup> loadVaultIndex(std::string* error, VaultReporter* reporter) {
  try {
    std::error_code why;
    std::optional<VaultFile> vault = VaultFile::open(why);
    if (!vault) {
      if (error) *error = withOpenReason("Vault vazio ou inexistente.", why);
      return {};
    }
    std::vector<VaultGroup> imports;
    VaultReader reader(*vault, reporter);
    VaultGroup import;
    while (reader.nextImportWithEntries(import)) imports.push_back(std::move(import));
    return imports;
  } catch (const VaultReadError& failure) {
    // The wizard shows this text; a half-read index would look like a whole one.
    if (error) *error = failure.what();
    return {};
  }
}
