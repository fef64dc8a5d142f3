/*
 * Writes and strictly reads back the text values of the vault's `key=value` lines. Binary values
 * become lower-case hex through libsodium, and numbers become plain decimal. The key check line is
 * the check value followed by an unkeyed BLAKE2b digest over the salt, the costs and that check
 * value. Each decoder checks length and alphabet itself before calling libsodium. decodeKdfParams
 * builds on decodeSalt and decodeDecimal, and leaves judging the costs to the caller.
 */
#include "crypto/header_values.hpp"

#include <sodium.h>

#include <array>
#include <charconv>
#include <span>

#include "crypto/sodium_init.hpp"

namespace vault_crypto {

std::string encodeBinary(std::span<const unsigned char> bytes) {
  ensureSodium();
  // sodium_bin2hex writes a terminating zero, so the buffer needs one extra char: a 16-byte salt
  // takes 33 chars, and after pop_back 32 remain.
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();  // the terminating zero sodium_bin2hex writes
  return text;
}

// Upper case, separators and any other length are refused although
// libsodium would take some of them.
bool decodeBinary(std::string_view text, std::span<unsigned char> out) {
  // The length must match exactly, so a Salt of 16 bytes accepts only 32 digits; 31 or 33 are
  // refused before libsodium is called.
  if (text.size() != out.size() * 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  ensureSodium();
  std::size_t decoded = 0;
  const char* end = nullptr;
  // Both the decoded count and the end pointer must show that the whole text became exactly
  // out.size() bytes.
  return sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &decoded, &end) == 0 &&
         decoded == out.size() && end == text.data() + text.size();
}

namespace {

constexpr std::string_view kDigestLabel = "keyhold vault key lines 1";
using LinesDigest = std::array<unsigned char, crypto_generichash_BYTES_MIN>;

void hashNumber(crypto_generichash_state& state, std::uint64_t number) {
  unsigned char bytes[8];
  // The number is written as 8 little-endian bytes, so every cost takes a fixed width and cannot
  // run into the field after it.
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<unsigned char>(number >> (8 * i));
  crypto_generichash_update(&state, bytes, sizeof bytes);
}

// Unkeyed: anyone can recompute it, and it only has to catch accidents.
LinesDigest linesDigest(const KdfParams& params, const CheckValue& check) {
  ensureSodium();
  crypto_generichash_state state;
  // The digest is crypto_generichash_BYTES_MIN long (16 bytes), which is 32 hex digits on the
  // line.
  crypto_generichash_init(&state, nullptr, 0, sizeof(LinesDigest));
  // The label goes in first, so this digest differs from any other BLAKE2b over the same salt,
  // costs and check value.
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(kDigestLabel.data()), kDigestLabel.size());
  crypto_generichash_update(&state, params.salt.data(), params.salt.size());
  hashNumber(state, params.opsLimit);
  hashNumber(state, params.memLimit);
  crypto_generichash_update(&state, check.data(), check.size());
  LinesDigest digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return digest;
}

}  // namespace

std::string encodeSalt(const Salt& salt) { return encodeBinary(salt); }

std::optional<Salt> decodeSalt(std::string_view value) {
  Salt salt{};
  if (!decodeBinary(value, salt)) return std::nullopt;
  return salt;
}

std::string encodeKeyCheck(const KdfParams& params, const CheckValue& check) {
  // 16 check bytes and 16 digest bytes give 32 + 32 = 64 hex digits.
  return encodeBinary(check) + encodeBinary(linesDigest(params, check));
}

std::optional<CheckValue> decodeKeyCheck(std::string_view value, const KdfParams& params) {
  CheckValue check{};
  LinesDigest digest{};
  // The total length is checked before splitting, so both substrings have exactly the length
  // decodeBinary demands: 2 * (16 + 16) = 64.
  if (value.size() != 2 * (check.size() + digest.size())) return std::nullopt;
  if (!decodeBinary(value.substr(0, 2 * check.size()), check) || !decodeBinary(value.substr(2 * check.size()), digest))
    return std::nullopt;
  const LinesDigest expected = linesDigest(params, check);
  // A mismatch means the salt, a cost or the check value changed, so it is reported as no value
  // rather than as a wrong passphrase.
  if (sodium_memcmp(expected.data(), digest.data(), digest.size()) != 0) return std::nullopt;
  return check;
}

std::string encodeDecimal(std::uint64_t number) { return std::to_string(number); }

std::optional<std::uint64_t> decodeDecimal(std::string_view value) {
  // "0" passes, but "07" and "" are refused, so each number has one spelling.
  if (value.empty() || (value.size() > 1 && value.front() == '0')) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t number = 0;
  // Values above 2^64-1, such as "18446744073709551616", make from_chars report out of range, and
  // they are refused.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

std::optional<KdfParams> decodeKdfParams(std::string_view name, std::string_view salt, std::string_view opsLimit,
                                         std::string_view memLimit) {
  // Every part must decode before any is used. A well-formed but out-of-range cost still passes
  // here.
  if (name != kKdfName) return std::nullopt;
  const auto decodedSalt = decodeSalt(salt);
  const auto decodedOps = decodeDecimal(opsLimit);
  const auto decodedMem = decodeDecimal(memLimit);
  if (!decodedSalt || !decodedOps || !decodedMem) return std::nullopt;
  return KdfParams{*decodedSalt, *decodedOps, *decodedMem};
}

}  // namespace vault_crypto
