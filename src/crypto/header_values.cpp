#include "crypto/header_values.hpp"

#include <sodium.h>

#include <array>
#include <charconv>
#include <span>

#include "crypto/sodium_init.hpp"

namespace vault_crypto {
namespace {

std::string encodeHex(std::span<const unsigned char> bytes) {
  ensureSodium();
  std::string text(bytes.size() * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes.data(), bytes.size());
  text.pop_back();  // the terminating zero sodium_bin2hex writes
  return text;
}

// Exactly out.size() bytes as lower-case hex; upper case, separators and
// any other length are refused although libsodium would take some of them.
bool decodeHex(std::string_view text, std::span<unsigned char> out) {
  if (text.size() != out.size() * 2) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  ensureSodium();
  std::size_t decoded = 0;
  const char* end = nullptr;
  return sodium_hex2bin(out.data(), out.size(), text.data(), text.size(), nullptr, &decoded, &end) == 0 &&
         decoded == out.size() && end == text.data() + text.size();
}

}  // namespace

std::string encodeSalt(const Salt& salt) { return encodeHex(salt); }

std::optional<Salt> decodeSalt(std::string_view value) {
  Salt salt{};
  if (!decodeHex(value, salt)) return std::nullopt;
  return salt;
}

std::string encodeCheckValue(const CheckValue& value) { return encodeHex(value); }

std::optional<CheckValue> decodeCheckValue(std::string_view value) {
  CheckValue check{};
  if (!decodeHex(value, check)) return std::nullopt;
  return check;
}

std::string encodeDecimal(std::uint64_t number) { return std::to_string(number); }

std::optional<std::uint64_t> decodeDecimal(std::string_view value) {
  if (value.empty() || (value.size() > 1 && value.front() == '0')) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return number;
}

std::optional<KdfParams> decodeKdfParams(std::string_view name, std::string_view salt, std::string_view opsLimit,
                                         std::string_view memLimit) {
  if (name != kKdfName) return std::nullopt;
  const auto decodedSalt = decodeSalt(salt);
  const auto decodedOps = decodeDecimal(opsLimit);
  const auto decodedMem = decodeDecimal(memLimit);
  if (!decodedSalt || !decodedOps || !decodedMem) return std::nullopt;
  return KdfParams{*decodedSalt, *decodedOps, *decodedMem};
}

}  // namespace vault_crypto
