#pragma once
// Whether the imports of an encrypted vault are the ones its key holder
// wrote. Each import carries an authenticator over its header lines, its
// sealed streams' headers and the authenticator stored in the import
// before it (the chain starts at the vault's own lines). Checking one
// import reads its own header lines and stream headers and the header
// lines of the imports before it, never their data.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "crypto/import_auth.hpp"
#include "crypto/key_derivation.hpp"
#include "vault/vault_index.hpp"
#include "vault/vault_reader.hpp"
#include "vault/vault_source.hpp"

enum class Authenticity {
  Authentic,  // its authenticator holds
  Legacy,     // written before imports were authenticated: cannot be told from a forged one
  Torn,       // an import that broke off (a crash): damage, not forgery
  Forged,     // changed, inserted or moved without the passphrase
};

struct ImportAuthenticity {
  Authenticity status = Authenticity::Legacy;
  // What its sealed data is bound to: the link it chains from.
  vault_crypto::ChainLink chainsFrom{};
};

// The placeholder an import's authenticator line holds until it is filled.
bool authenticatorUnfilled(const VaultGroup& import);
// An import that a crash broke off: not closed, data cut short, or its
// authenticator never filled in.
bool importTorn(const VaultGroup& import);

// The authenticator of an import with these header values, header texts
// and stream headers: the one computation the writer and the readers share.
struct AuthenticatedEntry {
  std::string_view headerText;
  std::string_view streamHeader;
};
// `chainNext`: the "chain_next=" value of an import some of whose files
// were forgotten, as stored; imports without one are covered as they
// always were.
vault_crypto::ChainLink importAuthenticator(const vault_crypto::ChainKey& key, const vault_crypto::ChainLink& chainsFrom,
                                            const std::string& datetime, const std::string& origin,
                                            const std::vector<AuthenticatedEntry>& entries,
                                            const std::optional<std::string>& chainNext = std::nullopt);
// The link the import after `import` chains from: its "chain_next=" value
// when it has one, else its authenticator; nothing when neither is well formed.
std::optional<vault_crypto::ChainLink> linkAfter(const VaultGroup& import);

// Every import of an encrypted vault checked in order, with the key. An
// import may chain from the authenticator stored in the import before it or
// from the one that import should have had (recomputed with the key), so
// one altered import, or one damaged authenticator line, stays one problem
// and the untouched imports after it stay readable. An authentic import
// chaining from a link an earlier authentic import already chained from is
// a replay, and counts as forged.
class ImportChain {
 public:
  ImportChain(const vault_crypto::VaultKey& key, const std::vector<std::pair<std::string, std::string>>& vaultLines);

  const vault_crypto::ChainKey& key() const { return key_; }
  const vault_crypto::ChainLink& start() const { return start_; }

  // Each import's verdict, in vault order (reads every entry's stream header).
  std::vector<ImportAuthenticity> walk(VaultSource& vault, const std::vector<VaultGroup>& imports) const;

  // The link a new import after `imports` chains from: the last authentic
  // import's authenticator, or the start. Thrown when the newest import
  // holding an authenticator is not authentic: a new import would chain
  // from a forgery.
  vault_crypto::ChainLink next(const std::vector<VaultGroup>& imports,
                               const std::vector<ImportAuthenticity>& walked) const;

 private:
  vault_crypto::ChainKey key_;
  vault_crypto::ChainLink start_;
};

// The chain as the vault presents it, without the key: one link for each
// complete import from the first that claims a place on it (an
// authenticator line, well formed or not, in its head or misplaced among an
// entry's lines), in order; nothing for an import without one well-formed
// authenticator line.
using StoredChain = std::vector<std::optional<vault_crypto::ChainLink>>;
StoredChain storedChain(const std::vector<VaultGroup>& imports);

// The same, import by import or item by item, for a reader that streams.
class StoredChainReader {
 public:
  void add(const VaultGroup& import);
  void add(const VaultItem& item);
  const StoredChain& chain() const { return chain_; }

 private:
  void addImport(const VaultGroup& import, bool torn, bool misplaced);
  StoredChain chain_;
  bool begun_ = false;           // an import so far claimed a place on the chain
  bool entryUnframed_ = false;   // an entry of the import being read lost its framing
  bool entryMisplaced_ = false;  // ...or holds an authenticator line among its own
};

// Why an import's authenticator line is not as the writer writes it
// (malformed, repeated, misplaced among an entry's lines, or missing once
// the chain began); nothing when it is. Needs no key.
std::optional<std::string> authenticatorLineProblem(const VaultGroup& import, bool chainBegun);

// One line: "importacao N foi alterada ou inserida sem a senha".
std::string forgedImportText(int import);
