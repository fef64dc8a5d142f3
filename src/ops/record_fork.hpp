#pragma once
// Two copies of one encrypted vault that each took imports are two
// branches of one chain. This machine's record follows the copy it saw
// last, so the other copy looks cut back or replaced to it. Joining the
// branches (a merge) is the owner's explicit act: the record then
// describes the joined vault, whichever branch it followed.

#include <cstdint>
#include <string>
#include <vector>

#include "crypto/import_auth.hpp"
#include "ops/open_vault.hpp"

// Whether this machine's record of `vault` stands on `other`'s stored
// chain: the record saw that copy last (they share their key lines), so
// `vault` only looks cut back. Needs no passphrase.
bool recordSawOtherBranch(OpenVault& vault, OpenVault& other);

// Sets the record of the encrypted `vault` to a chain of `imports` ending
// in `link`, whatever branch it followed; the vault's chain as the plan
// read it is kept as the state before the move. Call it only holding the
// vault's lock. False, with a line in `warnings`, when it cannot be written.
bool joinRecordedChain(OpenVault& vault, std::uint64_t imports, const vault_crypto::ChainLink& link,
                       std::vector<std::string>& warnings);
