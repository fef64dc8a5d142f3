/*
 * Compares this machine's record of an encrypted vault with another copy's stored chain, and
 * rewrites that record to follow a joined chain, keeping whatever else it held.
 */
#include "ops/record_fork.hpp"

#include <stdexcept>

#include "ops/encrypted_paths.hpp"

bool recordSawOtherBranch(OpenVault& vault, OpenVault& other) {
  if (!vault.keyLines() || !other.keyLines()) return false;
  const std::string digest = keyLinesDigest(vault.framing().vaultLines);
  if (digest != keyLinesDigest(other.framing().vaultLines)) return false;
  VaultRecord record;
  if (VaultRecordFile(vault.keyLines()->params.salt).read(record) != VaultRecordFile::Read::Found) return false;
  // A record with no imports has no last link to match.
  if (record.keyLines != digest || record.chain.imports == 0) return false;
  const StoredChain chain = storedChain(other.framing().imports);
  if (chain.size() < record.chain.imports) return false;
  // The record's last link must be the other copy's link at the same place: a record of 5 imports
  // ending in L matches when the other's fifth link is L.
  const std::optional<vault_crypto::ChainLink>& seen = chain[record.chain.imports - 1];
  return seen && vault_crypto::sameLink(*seen, record.chain.last);
}

bool joinRecordedChain(OpenVault& vault, std::uint64_t imports, const vault_crypto::ChainLink& link,
                       std::vector<std::string>& warnings) {
  const vault_crypto::Salt& salt = vault.keyLines()->params.salt;
  const VaultRecordFile file(salt);
  try {
    if (!file.placed())
      throw std::runtime_error("sem diretorio de estado (XDG_STATE_HOME e HOME nao definidos)");
    // Only a vault read from a file has a path to remember.
    if (const auto* held = dynamic_cast<const VaultFile*>(&vault.source())) rememberEncryptedPath(held->path(), salt);
    // What the record remembers of rewrites stays: only the chain is joined.
    VaultRecord record;
    if (file.read(record) != VaultRecordFile::Read::Found) record = VaultRecord{};
    record.chain = RecordedChain{imports, link};
    record.keyLines = keyLinesDigest(vault.framing().vaultLines);
    record.previous.reset();
    // A reader that opened the vault before the join compares with the chain it held then.
    const StoredChain before = storedChain(vault.framing().imports);
    // previous was cleared above, so it is set only when the vault's chain as read has a last
    // link.
    if (!before.empty() && before.back()) record.previous = RecordedChain{before.size(), *before.back()};
    file.write(record);
    return true;
  } catch (const std::exception& failure) {
    warnings.push_back(std::string(failure.what()) + "; o registro deste computador nao avancou");
    return false;
  }
}
