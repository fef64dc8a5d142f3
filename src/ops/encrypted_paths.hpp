#pragma once
// Which vault paths this machine saw encrypted. The record of a vault is
// found by its salt, so a vault with no salt (emptied, or stripped of its
// key lines and every sealed mark) would never be checked against it, and
// the owner's next add would store keys in clear. A note per path, under
// the state directory, closes that: a file at that path that is not
// encrypted is refused (or, by verify, reported), until the owner takes
// the step the refusal names.

#include <optional>
#include <string>

#include "crypto/key_derivation.hpp"

// Notes that the vault at `vaultPath` is encrypted (with this salt), as of
// today. Throws on failure (the caller makes it a warning).
void rememberEncryptedPath(const std::string& vaultPath, const vault_crypto::Salt& salt);

// When this machine saw the vault at `vaultPath` encrypted: the one line
// that refuses a vault found there without encryption, naming the date and
// the deliberate step past it; nothing when it never did. A note that is
// there but cannot be read is thrown.
std::optional<std::string> downgradeRefusal(const std::string& vaultPath);
