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
vault_crypto::ChainLink importAuthenticator(const vault_crypto::ChainKey& key, const vault_crypto::ChainLink& chainsFrom,
                                            const std::string& datetime, const std::string& origin,
                                            const std::vector<AuthenticatedEntry>& entries);

// The link that the import after `imports` (all of a vault's imports, in
// order) chains from: the stored authenticator of the last import that is
// not torn and holds one, else the start of the chain.
class ImportChain {
 public:
  ImportChain(const vault_crypto::VaultKey& key, const std::vector<std::pair<std::string, std::string>>& vaultLines);

  const vault_crypto::ChainKey& key() const { return key_; }
  const vault_crypto::ChainLink& start() const { return start_; }

  // The link each import chains from, and whether the chain had begun
  // before it (an import without an authenticator is then forged).
  struct Position {
    vault_crypto::ChainLink chainsFrom{};
    bool begun = false;
  };
  std::vector<Position> positions(const std::vector<VaultGroup>& imports) const;
  vault_crypto::ChainLink next(const std::vector<VaultGroup>& imports) const;

  // One import checked at its position (reads its stream headers).
  ImportAuthenticity check(VaultSource& vault, const VaultGroup& import, const Position& at) const;

 private:
  vault_crypto::ChainKey key_;
  vault_crypto::ChainLink start_;
};

// The stored authenticators of the complete imports that hold one, in
// order: the chain as the vault presents it (each still to be checked).
std::vector<vault_crypto::ChainLink> storedChain(const std::vector<VaultGroup>& imports);

// One line: "importacao N foi alterada ou inserida sem a senha".
std::string forgedImportText(int import);
