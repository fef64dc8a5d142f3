/*
 * Encodes, decodes and measures the byte layouts that key readers meet: base64 in and out, SHA-256
 * and SHA-1 digests through OpenSSL's EVP interface, hex text, UTC timestamps and the bit length
 * of big-endian integers. openSshFingerprint chains sha256 into unpaddedBase64. WireReader
 * consumes a view from its front. Each primitive read checks its length against what is left
 * before taking anything, and the views it returns point into the caller's bytes, which must
 * outlive them.
 */
#include "smart/key_encoding.hpp"

#include <openssl/evp.h>

#include <array>
#include <cstdio>

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string digest(const EVP_MD* md, std::string_view bytes) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  // A failed digest yields an empty string, which callers cannot tell from the digest of nothing
  // except by its length.
  if (EVP_Digest(bytes.data(), bytes.size(), out, &length, md, nullptr) != 1) return "";
  return std::string(reinterpret_cast<const char*>(out), length);
}

std::string hex(std::string_view bytes, std::string_view separator) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    if (!out.empty()) out += separator;
    // High nibble first, so byte 0xAB gives "AB", joined to the previous pair by the separator.
    out += kDigits[static_cast<unsigned char>(c) >> 4];
    out += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return out;
}

}  // namespace

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  bool padded = false;
  for (const char c : text) {
    if (isSpace(c)) continue;
    // Padding is not counted, only remembered. Any data character after it rejects the text, while
    // further "=" or white space is accepted.
    if (c == '=') {
      padded = true;
      continue;
    }
    if (padded) return std::nullopt;
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+') value = 62;
    else if (c == '/') value = 63;
    else return std::nullopt;
    // Each character adds 6 bits. After four characters the 24 bits are emitted as three bytes,
    // most significant first.
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  // A single leftover character holds only 6 bits, less than one byte, so the text is unreadable.
  if (count == 1) return std::nullopt;
  // Two leftover characters hold 12 bits, and the top 8 are one byte. For example, "QQ" gives bits
  // 16·64+16 = 1040, and 1040>>4 = 65, which is 'A'.
  if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
  // Three leftover characters hold 18 bits, giving two bytes and dropping the low 2 bits.
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}

std::string unpaddedBase64(std::string_view bytes) {
  // Four characters for every started 3-byte group, plus one for the NUL that EVP_EncodeBlock
  // writes. A 32-byte SHA-256 needs 45 bytes, yields 44 characters and keeps 43 once its "=" is
  // stripped.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  while (!out.empty() && out.back() == '=') out.pop_back();
  return out;
}

std::string sha256(std::string_view bytes) { return digest(EVP_sha256(), bytes); }
std::string sha1(std::string_view bytes) { return digest(EVP_sha1(), bytes); }
std::string hexPairs(std::string_view bytes) { return hex(bytes, ":"); }
std::string hexDigits(std::string_view bytes) { return hex(bytes, ""); }

std::string openSshFingerprint(std::string_view blob) { return "SHA256:" + unpaddedBase64(sha256(blob)); }

std::optional<std::string> utcText(std::int64_t seconds) {
  constexpr std::int64_t kLast = 253402300799;  // 9999-12-31T23:59:59Z
  // The range keeps every division below non-negative and the year at four digits.
  if (seconds < 0 || seconds > kLast) return std::nullopt;
  // Days to a civil date in the proleptic Gregorian calendar (eras of 400 years).
  const std::int64_t days = seconds / 86400 + 719468;
  // Days are counted from 0000-03-01, so each year ends with its leap day. For seconds 0: days
  // 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306, shifted 10, day 1, month 1, year
  // 369+1600+1 = 1970.
  const std::int64_t era = days / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t shifted = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * shifted + 2) / 5 + 1;
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  const std::int64_t time = seconds % 86400;
  std::array<char, 80> text{};
  std::snprintf(text.data(), text.size(), "%04lld-%02lld-%02lldT%02lld:%02lld:%02lldZ", static_cast<long long>(year),
                static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(time / 3600),
                static_cast<long long>(time / 60 % 60), static_cast<long long>(time % 60));
  return std::string(text.data());
}

// Leading zero bytes are stripped, then the top byte's bits are added to eight per remaining byte.
// For example, 00 01 00 gives 8+1 = 9, and all zeros or empty give 0.
unsigned integerBits(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
  if (magnitude.empty()) return 0;
  unsigned top = static_cast<unsigned char>(magnitude.front());
  auto bits = static_cast<unsigned>((magnitude.size() - 1) * 8);
  while (top != 0) {
    ++bits;
    top >>= 1;
  }
  return bits;
}

std::optional<std::uint64_t> WireReader::number(std::size_t count) {
  // More than 8 bytes cannot fit a uint64. On failure nothing is consumed.
  if (rest_.size() < count || count > 8) return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < count; ++i) value = (value << 8) | static_cast<unsigned char>(rest_[i]);
  rest_.remove_prefix(count);
  return value;
}

std::optional<std::uint32_t> WireReader::u32() {
  const auto value = number(4);
  if (!value) return std::nullopt;
  return static_cast<std::uint32_t>(*value);
}

std::optional<std::uint64_t> WireReader::u64() { return number(8); }

// If the length is read but the bytes are short, the four length bytes stay consumed.
std::optional<std::string_view> WireReader::string() {
  const auto length = u32();
  if (!length) return std::nullopt;
  return bytes(*length);
}

std::optional<std::string_view> WireReader::bytes(std::size_t count) {
  if (count > rest_.size()) return std::nullopt;
  const std::string_view value = rest_.substr(0, count);
  rest_.remove_prefix(count);
  return value;
}

// Consumes only on an exact prefix match, so a failed skip leaves the reader where it was.
bool WireReader::skip(std::string_view bytes) {
  if (!startsWith(rest_, bytes)) return false;
  rest_.remove_prefix(bytes.size());
  return true;
}
