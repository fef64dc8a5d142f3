#pragma once
// The values of the `key=value` lines that carry what encryption needs: the
// vault's own lines (derivation, salt, costs, check value) and an entry's
// lines (how it is sealed, its plaintext size). Each value is written one
// way only, and read back strictly: anything else is refused, never guessed.
//
//   binary values   lower-case hex, exactly two digits per byte
//   numbers         decimal digits, no sign, no spaces, no leading zero
//   names           the fixed texts below

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "crypto/key_derivation.hpp"

namespace vault_crypto {

// The only values the name lines take.
inline constexpr std::string_view kKdfName = "argon2id";
// Sealed data bound to its entry's name (what every import writes).
inline constexpr std::string_view kCipherName = "xchacha20poly1305-secretstream-64k-name";
// The same bound to nothing, as the first encrypted vaults were written:
// still opened, never written.
inline constexpr std::string_view kUnboundCipherName = "xchacha20poly1305-secretstream-64k";

// Any binary value as lower-case hex, and back: exactly out.size() bytes,
// nothing else (false, and `out` unspecified, for any other text).
std::string encodeBinary(std::span<const unsigned char> bytes);
bool decodeBinary(std::string_view text, std::span<unsigned char> out);

std::string encodeSalt(const Salt& salt);
std::optional<Salt> decodeSalt(std::string_view value);

// The key check line: the check value, then a plain digest of the salt, the
// costs and the check value together (64 hex digits in all). A wrong
// passphrase leaves the digest intact and only the check value disagrees;
// a changed salt, cost or check value breaks the digest. So damage to the
// vault's own lines is never taken for a wrong passphrase.
std::string encodeKeyCheck(const KdfParams& params, const CheckValue& check);
// The check value, or nothing when the value is malformed or the digest
// does not match `params` (damage).
std::optional<CheckValue> decodeKeyCheck(std::string_view value, const KdfParams& params);

std::string encodeDecimal(std::uint64_t number);
// Digits only, no leading zero (but "0"), fitting in 64 bits.
std::optional<std::uint64_t> decodeDecimal(std::string_view value);

// The derivation's lines read back together: the name must be kKdfName, the
// salt and costs well-formed. Whether the costs are acceptable is
// checkKdfParams's question, asked separately so the message can say which.
std::optional<KdfParams> decodeKdfParams(std::string_view name, std::string_view salt, std::string_view opsLimit,
                                         std::string_view memLimit);

}  // namespace vault_crypto
