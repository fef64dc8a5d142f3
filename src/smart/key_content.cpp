#include "smart/key_content.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "smart/key_content_openssl.hpp"
#include "smart/key_content_parts.hpp"
#include "smart/key_encoding.hpp"
#include "smart/key_facts.hpp"

namespace {

// The lines of a text that carry something: neither blank nor a # comment.
std::vector<std::string_view> meaningfulLines(std::string_view text, std::size_t most) {
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < most) {
    const std::size_t cut = text.find('\n');
    const std::string_view line = trimmed(text.substr(0, cut));
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
    if (!line.empty() && line.front() != '#') lines.push_back(line);
  }
  return lines;
}

// Bech32 (BIP 173), which age uses without the 90-character limit.
std::optional<std::pair<std::string, std::vector<std::uint8_t>>> decodeBech32(std::string_view text) {
  constexpr std::string_view kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  const bool lower = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
  const bool upper = std::any_of(text.begin(), text.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  if (lower && upper) return std::nullopt;
  std::string folded(text);
  for (char& c : folded)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const std::size_t separator = folded.rfind('1');
  if (separator == std::string::npos || separator == 0 || folded.size() - separator - 1 < 6) return std::nullopt;
  const std::string hrp = folded.substr(0, separator);
  std::vector<std::uint8_t> values;
  for (std::size_t i = separator + 1; i < folded.size(); ++i) {
    const std::size_t at = kCharset.find(folded[i]);
    if (at == std::string_view::npos) return std::nullopt;
    values.push_back(static_cast<std::uint8_t>(at));
  }
  std::uint32_t check = 1;
  const auto step = [&check](std::uint8_t value) {
    static constexpr std::array<std::uint32_t, 5> kGenerator{0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd,
                                                             0x2a1462b3};
    const std::uint32_t top = check >> 25;
    check = ((check & 0x1ffffff) << 5) ^ value;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) check ^= kGenerator[i];
  };
  for (const char c : hrp) {
    if (c < 33 || c > 126) return std::nullopt;
    step(static_cast<std::uint8_t>(c) >> 5);
  }
  step(0);
  for (const char c : hrp) step(static_cast<std::uint8_t>(c) & 31);
  for (const std::uint8_t value : values) step(value);
  if (check != 1) return std::nullopt;

  values.resize(values.size() - 6);
  std::vector<std::uint8_t> data;
  std::uint32_t bits = 0;
  int count = 0;
  for (const std::uint8_t value : values) {
    bits = (bits << 5) | value;
    count += 5;
    if (count >= 8) {
      count -= 8;
      data.push_back(static_cast<std::uint8_t>((bits >> count) & 0xFF));
    }
  }
  if (count >= 5 || (bits & ((1U << count) - 1)) != 0) return std::nullopt;
  return std::make_pair(hrp, data);
}

// An age identity or recipient. The identity of an X25519 key is its
// recipient's public key, which an identity yields by one multiplication.
std::optional<KeyReading> readAgeLine(std::string_view line) {
  const bool secret = startsWith(line, "AGE-SECRET-KEY-");
  if (!secret && !startsWith(line, "age1")) return std::nullopt;
  const auto decoded = decodeBech32(line);
  if (!decoded) return std::nullopt;
  const auto& [hrp, data] = *decoded;
  KeyReading key{KeyContent{"age", "", secret ? "private_key" : "public_key"}, KeyFacts{}};
  key.facts.holdsPrivateKey = secret;
  if ((hrp == "age-secret-key-" || hrp == "age") && data.size() == 32) {
    key.content.scheme = "X25519";
    key.facts.bits = 256;
    const std::string bytes(data.begin(), data.end());
    const auto publicKey = secret ? x25519PublicKey(bytes) : std::optional<std::string>(bytes);
    if (publicKey) key.facts.identity = "X25519:" + hexDigits(*publicKey);
    return key;
  }
  // The post-quantum hybrid of age 1.3.
  if (hrp == "age-secret-key-pq-" || hrp == "age1pq") {
    key.content.scheme = "ML-KEM-768-X25519";
    return key;
  }
  return std::nullopt;
}

// Whether `bytes` opens with a SEQUENCE whose stated length ends exactly at
// their end (or an indefinite-length one, as some PKCS#12 writers use): a
// cheap gate before OpenSSL's decoders, which cost a millisecond even to
// refuse.
bool spansOneDerSequence(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != 0x30) return false;
  const auto first = static_cast<unsigned char>(bytes[1]);
  if (first < 0x80) return bytes.size() == 2U + first;
  if (first == 0x80) return endsWith(bytes, std::string_view("\0\0", 2));
  const std::size_t lengthBytes = first & 0x7F;
  if (lengthBytes > 3 || bytes.size() < 2 + lengthBytes) return false;
  std::size_t length = 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
  return bytes.size() == 2 + lengthBytes + length;
}

// The order of the documented weakness tokens.
constexpr std::array<std::string_view, 5> kWeaknesses{"rsa<2048", "dsa", "ec<224", "sha1-signature",
                                                      "md5-signature"};

std::size_t weaknessRank(std::string_view token) {
  return static_cast<std::size_t>(std::find(kWeaknesses.begin(), kWeaknesses.end(), token) - kWeaknesses.begin());
}

}  // namespace

void addWeakness(KeyFacts& facts, std::string_view token) {
  if (std::find(facts.weak.begin(), facts.weak.end(), token) != facts.weak.end()) return;
  facts.weak.emplace_back(token);
  std::stable_sort(facts.weak.begin(), facts.weak.end(),
                   [](const std::string& a, const std::string& b) { return weaknessRank(a) < weaknessRank(b); });
}

void addKeyWeaknesses(KeyFacts& facts, std::string_view family, unsigned bits) {
  if (family == "RSA" && bits < 2048) addWeakness(facts, "rsa<2048");
  if (family == "DSA") addWeakness(facts, "dsa");
  if (family == "EC" && bits < 224) addWeakness(facts, "ec<224");
}

std::optional<KeyReading> readKeyContent(std::string_view head, std::uint64_t size) {
  const bool whole = head.size() <= kKeyContentBytes && head.size() == size;
  head = head.substr(0, kKeyContentBytes);
  // Only a head at the limit can be the start of a larger file.
  const bool cut = head.size() == kKeyContentBytes && size > kKeyContentBytes;

  if (auto key = readOpenSshPrivate(head)) return key;
  if (auto key = readOpenPgpArmor(head)) return key;
  if (auto key = readSsh2PublicKey(head)) return key;
  if (auto key = readPuttyKey(head)) return key;
  if (head.find("-----BEGIN ") != std::string_view::npos)
    if (auto key = readPemKey(head)) return key;

  // A key line: the first line that is neither blank nor a comment (age
  // writes its identity after two comment lines).
  const auto lines = meaningfulLines(head, 1);
  if (!lines.empty()) {
    if (auto key = readOpenSshLine(lines.front())) return key;
    if (auto key = readAgeLine(lines.front())) return key;
  }

  // Binary forms: OpenPGP packets and Java keystores open with their own
  // marks; DER has none, so only a whole file that is one DER structure counts.
  if (whole || cut) {
    if (auto key = readOpenPgpPackets(head, cut)) return key;
    if (auto key = readJavaKeyStore(head, cut)) return key;
  }
  if (whole && spansOneDerSequence(head)) return readDerKey(head);
  return std::nullopt;
}

std::optional<KeyContent> recognizeKeyContent(std::string_view head, std::uint64_t size) {
  auto key = readKeyContent(head, size);
  if (!key) return std::nullopt;
  return std::move(key->content);
}

std::optional<KeyFacts> keyFacts(std::string_view head, std::uint64_t size) {
  auto key = readKeyContent(head, size);
  if (!key) return std::nullopt;
  return std::move(key->facts);
}

void keepKeyContentHead(std::string& head, std::string_view piece) {
  if (head.size() < kKeyContentBytes) head.append(piece.substr(0, kKeyContentBytes - head.size()));
}
