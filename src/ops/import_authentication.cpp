/*
 * Checks and recomputes the keyed authenticator chain that links an encrypted vault's imports.
 * importAuthenticator hashes an import's datetime, origin, optional chain_next, entry count and
 * each entry's header text and stream header, starting from the link it chains from.
 * ImportChain::walk runs through the imports in order, keeping a short list of links the next
 * import may chain from. next then uses those verdicts to pick where a new import chains from.
 * StoredChainReader and storedChain build the chain as stored, without the key, and
 * authenticatorLineProblem names a defective authenticator line.
 */
#include "ops/import_authentication.hpp"

#include <algorithm>
#include <stdexcept>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "vault/vault_format.hpp"

namespace vc = vault_crypto;

namespace {

// A repeated authenticator line gives no link at all; otherwise decodeLink decides whether the
// value is usable.
std::optional<vc::ChainLink> storedLink(const VaultGroup& import) {
  if (!import.authenticator || import.authenticator_repeated) return std::nullopt;
  return vc::decodeLink(*import.authenticator);
}

// The first bytes of an entry's sealed data: its stream's own header.
std::string streamHeaderOf(VaultSource& vault, const VaultEntry& entry) {
  // Reads at most one stream header, fewer for a shorter entry. A read cut short by the vault's
  // end shrinks the result, so the authenticator covers exactly the bytes present.
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(entry.size, vc::kStreamHeaderBytes));
  std::string header(want, '\0');
  const std::size_t got = vault.readAt(static_cast<std::uint64_t>(entry.data_offset), header.data(), want);
  header.resize(got);
  return header;
}

}  // namespace

// chain_next takes precedence. A repeated chain_next gives nothing rather than falling back to the
// authenticator.
std::optional<vc::ChainLink> linkAfter(const VaultGroup& import) {
  if (!import.chain_next) return storedLink(import);
  if (import.chain_next_repeated) return std::nullopt;
  return vc::decodeLink(*import.chain_next);
}

bool authenticatorUnfilled(const VaultGroup& import) {
  // The line is present and made only of '0' characters.
  return import.authenticator && import.authenticator->find_first_not_of('0') == std::string::npos;
}

bool importTorn(const VaultGroup& import) {
  if (!import.closed || authenticatorUnfilled(import)) return true;
  return std::any_of(import.entries.begin(), import.entries.end(), [](const VaultEntry& e) { return !e.framed; });
}

vc::ChainLink importAuthenticator(const vc::ChainKey& key, const vc::ChainLink& chainsFrom, const std::string& datetime,
                                  const std::string& origin, const std::vector<AuthenticatedEntry>& entries,
                                  const std::optional<std::string>& chainNext) {
  // The fields go in a fixed order: datetime, origin, the optional named chain_next, the entry
  // count, then each entry's header text and stream header. The writer and every reader must feed
  // them identically, or no stored authenticator will match.
  vc::ImportAuthenticator authenticator(key, chainsFrom);
  authenticator.add(datetime);
  authenticator.add(origin);
  if (chainNext) {
    // Named, so no import without the line can be read as one with it.
    authenticator.add(vault_format::kChainNextKey);
    authenticator.add(*chainNext);
  }
  authenticator.addCount(entries.size());
  for (const AuthenticatedEntry& entry : entries) {
    authenticator.add(entry.headerText);
    authenticator.add(entry.streamHeader);
  }
  return authenticator.finish();
}

// start_ is computed from key_, which depends on key_ being declared before start_ in the class.
ImportChain::ImportChain(const vc::VaultKey& key, const std::vector<std::pair<std::string, std::string>>& vaultLines)
    : key_(key), start_(vc::chainStart(key_, vaultLines)) {}

namespace {

// A forged import can leave more than one link its successor may rightly
// chain from; a few are plenty (each costs one keyed hash per import).
constexpr std::size_t kMostCandidateLinks = 8;

bool holds(const std::vector<vc::ChainLink>& links, const vc::ChainLink& link) {
  return std::any_of(links.begin(), links.end(), [&](const vc::ChainLink& each) { return vc::sameLink(each, link); });
}

// Duplicates are skipped. Once eight links are held, later ones are dropped, so the earliest,
// likeliest candidates stay.
void addCandidate(std::vector<vc::ChainLink>& links, const vc::ChainLink& link) {
  if (links.size() < kMostCandidateLinks && !holds(links, link)) links.push_back(link);
}

// An import whose authenticator line is missing: written before the chain
// began (legacy, if its data is of the kinds written then), else forged.
ImportAuthenticity unauthenticated(const VaultGroup& import, bool begun, const vc::ChainLink& from) {
  // Legacy only while no earlier import carried an authenticator and none of this import's entries
  // uses the chained cipher, which needs a link to open.
  const bool chainedData = std::any_of(import.entries.begin(), import.entries.end(), [](const VaultEntry& e) {
    return e.cipher == vc::kChainedCipherName;
  });
  return {!begun && !chainedData ? Authenticity::Legacy : Authenticity::Forged, from};
}

}  // namespace

// Example: imports A, B and C, where B's content was altered. A matches the start link and is
// Authentic, so the candidates become just A's link. B matches nothing and is Forged; the
// candidates are then A's link, B's recomputed link and B's stored link. C chains from B's stored
// link, finds it among the candidates and is Authentic.
std::vector<ImportAuthenticity> ImportChain::walk(VaultSource& vault, const std::vector<VaultGroup>& imports) const {
  std::vector<ImportAuthenticity> walked;
  walked.reserve(imports.size());
  std::vector<vc::ChainLink> from{start_};  // links the next import may chain from, the likeliest first
  std::vector<vc::ChainLink> used;          // links authentic imports chained from
  bool begun = false;
  for (const VaultGroup& import : imports) {
    // A missing authenticator line leaves both begun and the candidate links untouched.
    if (!import.authenticator) {
      walked.push_back(unauthenticated(import, begun, from.front()));
      continue;
    }
    begun = true;
    // A torn import is damage, not forgery, so the candidates stay as they were for the import
    // after it.
    if (importTorn(import)) {
      walked.push_back({Authenticity::Torn, from.front()});
      continue;
    }
    std::vector<AuthenticatedEntry> entries;
    std::vector<std::string> streamHeaders;
    streamHeaders.reserve(import.entries.size());
    // entries holds views into streamHeaders and into the import's header texts, so both must
    // outlive every use of entries.
    for (const VaultEntry& entry : import.entries) streamHeaders.push_back(streamHeaderOf(vault, entry));
    for (std::size_t i = 0; i < import.entries.size(); ++i)
      entries.push_back({import.entries[i].header_text, streamHeaders[i]});
    const std::optional<vc::ChainLink> stored = storedLink(import);
    ImportAuthenticity checked{Authenticity::Forged, from.front()};
    std::vector<vc::ChainLink> next = from;  // an inserted import leaves the links as they were
    for (const vc::ChainLink& candidate : from) {
      const vc::ChainLink link =
          importAuthenticator(key_, candidate, import.datetime, import.origin, entries, import.chain_next);
      if (stored && vc::sameLink(link, *stored)) {
        // A match on a link that an earlier authentic import already chained from is a replay: it
        // is Forged, though chainsFrom still records the matching link.
        checked = {holds(used, candidate) ? Authenticity::Forged : Authenticity::Authentic, candidate};
        break;
      }
      addCandidate(next, link);  // what it should have stored, had only its line changed
    }
    const std::optional<vc::ChainLink> after = linkAfter(import);
    // A next link that cannot be taken is not the writer's.
    if (checked.status == Authenticity::Authentic && (!after || import.chain_next_repeated))
      checked.status = Authenticity::Forged;
    // An authentic import collapses the candidates to exactly its next link, and the link it
    // chained from is marked used.
    if (checked.status == Authenticity::Authentic && after) {
      used.push_back(checked.chainsFrom);
      next = {*after};
    } else if (after) {
      addCandidate(next, *after);  // its content changed under an untouched line
    }
    from = std::move(next);
    walked.push_back(checked);
  }
  return walked;
}

vc::ChainLink ImportChain::next(const std::vector<VaultGroup>& imports,
                                const std::vector<ImportAuthenticity>& walked) const {
  // Walks from the newest import back, skipping imports without an authenticator and torn ones.
  // walked must match imports index for index.
  for (std::size_t i = imports.size(); i-- > 0;) {
    if (!imports[i].authenticator || walked[i].status == Authenticity::Torn) continue;
    if (walked[i].status != Authenticity::Authentic)
      throw std::runtime_error(forgedImportText(imports[i].number) + "; nada foi gravado (keyhold verify --authenticate)");
    // Safe to dereference: walk demotes an Authentic import that has no next link.
    return *linkAfter(imports[i]);
  }
  // No import holds an authenticator outside a torn import, so the chain starts afresh.
  return start_;
}

namespace {

bool misplacedIn(const VaultEntry& entry) {
  // A newline followed by the import_auth key inside an entry's header text means an authenticator
  // line sits among that entry's lines.
  return entry.header_text.find(std::string("\n").append(vault_format::kImportAuthKey)) != std::string::npos;
}

bool misplacedAuthenticator(const VaultGroup& import) {
  return std::any_of(import.entries.begin(), import.entries.end(), misplacedIn);
}

}  // namespace

void StoredChainReader::add(const VaultGroup& import) {
  addImport(import, importTorn(import), misplacedAuthenticator(import));
}

void StoredChainReader::addImport(const VaultGroup& import, bool torn, bool misplaced) {
  // begun_ latches on the first import that claims a place. Imports before it and torn imports add
  // no link, and a misplaced line adds an empty one.
  begun_ = begun_ || import.authenticator || misplaced;
  if (torn || !begun_) return;
  chain_.push_back(misplaced ? std::nullopt : storedLink(import));
}

// Items arrive in stream order. Entry flags accumulate until ImportEnd, which judges the import
// much as importTorn does, then clears them for the next import.
void StoredChainReader::add(const VaultItem& item) {
  if (item.kind == VaultItem::Kind::Entry) {
    entryUnframed_ = entryUnframed_ || !item.entry.framed;
    entryMisplaced_ = entryMisplaced_ || misplacedIn(item.entry);
  } else if (item.kind == VaultItem::Kind::ImportEnd) {
    const bool torn = !item.import.closed || authenticatorUnfilled(item.import) || entryUnframed_;
    addImport(item.import, torn, entryMisplaced_);
    entryUnframed_ = entryMisplaced_ = false;
  }
}

StoredChain storedChain(const std::vector<VaultGroup>& imports) {
  StoredChainReader reader;
  for (const VaultGroup& import : imports) reader.add(import);
  return reader.chain();
}

// Only the first problem is reported, in this order: misplaced, missing once the chain began
// (unless torn), repeated, then a malformed chain_next before a malformed authenticator.
std::optional<std::string> authenticatorLineProblem(const VaultGroup& import, bool chainBegun) {
  if (misplacedAuthenticator(import)) return "linha import_auth= fora do lugar, entre as linhas de um arquivo";
  if (!import.authenticator && chainBegun && !importTorn(import))
    return "sem linha import_auth=, depois que as importacoes ja eram autenticadas";
  if (!import.authenticator) return std::nullopt;
  if (import.authenticator_repeated) return "linha import_auth= repetida";
  if (import.chain_next_repeated) return "linha chain_next= repetida";
  if (import.chain_next && !vc::decodeLink(*import.chain_next)) return "linha chain_next= malformada";
  if (!vc::decodeLink(*import.authenticator)) return "linha import_auth= malformada";
  return std::nullopt;
}

std::string forgedImportText(int import) {
  return "importacao " + std::to_string(import) + " foi alterada ou inserida sem a senha";
}
