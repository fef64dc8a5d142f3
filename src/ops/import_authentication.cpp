#include "ops/import_authentication.hpp"

#include <algorithm>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"

namespace vc = vault_crypto;

namespace {

std::optional<vc::ChainLink> storedLink(const VaultGroup& import) {
  if (!import.authenticator || import.authenticator_repeated) return std::nullopt;
  return vc::decodeLink(*import.authenticator);
}

// The first bytes of an entry's sealed data: its stream's own header.
std::string streamHeaderOf(VaultSource& vault, const VaultEntry& entry) {
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, vc::kStreamHeaderBytes));
  std::string header(want, '\0');
  const std::size_t got = vault.readAt(static_cast<std::uint64_t>(entry.data_offset), header.data(), want);
  header.resize(got);
  return header;
}

}  // namespace

bool authenticatorUnfilled(const VaultGroup& import) {
  return import.authenticator && import.authenticator->find_first_not_of('0') == std::string::npos;
}

bool importTorn(const VaultGroup& import) {
  if (!import.closed || authenticatorUnfilled(import)) return true;
  return std::any_of(import.entries.begin(), import.entries.end(), [](const VaultEntry& e) { return !e.framed; });
}

vc::ChainLink importAuthenticator(const vc::ChainKey& key, const vc::ChainLink& chainsFrom, const std::string& datetime,
                                  const std::string& origin, const std::vector<AuthenticatedEntry>& entries) {
  vc::ImportAuthenticator authenticator(key, chainsFrom);
  authenticator.add(datetime);
  authenticator.add(origin);
  authenticator.addCount(entries.size());
  for (const AuthenticatedEntry& entry : entries) {
    authenticator.add(entry.headerText);
    authenticator.add(entry.streamHeader);
  }
  return authenticator.finish();
}

ImportChain::ImportChain(const vc::VaultKey& key, const std::vector<std::pair<std::string, std::string>>& vaultLines)
    : key_(key), start_(vc::chainStart(key_, vaultLines)) {}

std::vector<ImportChain::Position> ImportChain::positions(const std::vector<VaultGroup>& imports) const {
  std::vector<Position> positions;
  Position at{start_, false};
  for (const VaultGroup& import : imports) {
    positions.push_back(at);
    if (import.authenticator) at.begun = true;
    if (importTorn(import)) continue;
    if (const std::optional<vc::ChainLink> link = storedLink(import)) at.chainsFrom = *link;
  }
  positions.push_back(at);
  return positions;
}

vc::ChainLink ImportChain::next(const std::vector<VaultGroup>& imports) const {
  return positions(imports).back().chainsFrom;
}

ImportAuthenticity ImportChain::check(VaultSource& vault, const VaultGroup& import, const Position& at) const {
  ImportAuthenticity result{Authenticity::Forged, at.chainsFrom};
  if (!import.authenticator) {
    // Before the chain began, an import without an authenticator is one
    // written before there were any; its sealed data must then be of the
    // kinds written then, which do not open as chained data.
    const bool chainedData = std::any_of(import.entries.begin(), import.entries.end(), [](const VaultEntry& e) {
      return e.cipher == vc::kChainedCipherName;
    });
    if (!at.begun && !chainedData) result.status = Authenticity::Legacy;
    return result;
  }
  if (importTorn(import)) {
    result.status = Authenticity::Torn;
    return result;
  }
  const std::optional<vc::ChainLink> stored = storedLink(import);
  if (!stored) return result;
  std::vector<std::string> streamHeaders;
  streamHeaders.reserve(import.entries.size());
  for (const VaultEntry& entry : import.entries) streamHeaders.push_back(streamHeaderOf(vault, entry));
  std::vector<AuthenticatedEntry> entries;
  for (std::size_t i = 0; i < import.entries.size(); ++i)
    entries.push_back({import.entries[i].header_text, streamHeaders[i]});
  if (vc::sameLink(importAuthenticator(key_, at.chainsFrom, import.datetime, import.origin, entries), *stored))
    result.status = Authenticity::Authentic;
  return result;
}

std::vector<vc::ChainLink> storedChain(const std::vector<VaultGroup>& imports) {
  std::vector<vc::ChainLink> chain;
  for (const VaultGroup& import : imports)
    if (!importTorn(import))
      if (const std::optional<vc::ChainLink> link = storedLink(import)) chain.push_back(*link);
  return chain;
}

std::string forgedImportText(int import) {
  return "importacao " + std::to_string(import) + " foi alterada ou inserida sem a senha";
}
