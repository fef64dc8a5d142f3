#include "smart/key_content.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "smart/key_content_openssl.hpp"

namespace {

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// Standard base64; white space is skipped, padding ends the data, any other
// byte makes the whole text unreadable.
std::optional<std::string> decodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int count = 0;
  bool padded = false;
  for (const char c : text) {
    if (isSpace(c)) continue;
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
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    if (++count == 4) {
      out += static_cast<char>((bits >> 16) & 0xFF);
      out += static_cast<char>((bits >> 8) & 0xFF);
      out += static_cast<char>(bits & 0xFF);
      bits = 0;
      count = 0;
    }
  }
  if (count == 1) return std::nullopt;
  if (count == 2) out += static_cast<char>((bits >> 4) & 0xFF);
  if (count == 3) {
    out += static_cast<char>((bits >> 10) & 0xFF);
    out += static_cast<char>((bits >> 2) & 0xFF);
  }
  return out;
}

// The armored body between a BEGIN line and its END line; nothing when the
// END line is missing (a file cut short).
std::optional<std::string_view> armoredBody(std::string_view text, std::string_view begin, std::string_view end) {
  const std::size_t start = text.find(begin);
  if (start == std::string_view::npos) return std::nullopt;
  const std::size_t bodyStart = start + begin.size();
  const std::size_t stop = text.find(end, bodyStart);
  if (stop == std::string_view::npos) return std::nullopt;
  return text.substr(bodyStart, stop - bodyStart);
}

// The SSH wire format: every length is checked against what is left.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : rest_(bytes) {}

  std::optional<std::uint32_t> u32() {
    if (rest_.size() < 4) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(rest_[i]);
    rest_.remove_prefix(4);
    return value;
  }

  std::optional<std::string_view> string() {
    const auto length = u32();
    if (!length || *length > rest_.size()) return std::nullopt;
    const std::string_view value = rest_.substr(0, *length);
    rest_.remove_prefix(*length);
    return value;
  }

  bool skip(std::string_view bytes) {
    if (!startsWith(rest_, bytes)) return false;
    rest_.remove_prefix(bytes.size());
    return true;
  }

  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// Bits of a positive big-endian integer (leading zero bytes allowed).
std::size_t integerBits(std::string_view magnitude) {
  while (!magnitude.empty() && magnitude.front() == '\0') magnitude.remove_prefix(1);
  if (magnitude.empty()) return 0;
  unsigned top = static_cast<unsigned char>(magnitude.front());
  std::size_t bits = (magnitude.size() - 1) * 8;
  while (top != 0) {
    ++bits;
    top >>= 1;
  }
  return bits;
}

struct SshKey {
  std::string scheme;
  bool certificate = false;
};

constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";

std::optional<std::string> ecdsaCurve(std::string_view curve) {
  if (curve == "nistp256") return "P256";
  if (curve == "nistp384") return "P384";
  if (curve == "nistp521") return "P521";
  return std::nullopt;
}

// The key fields that follow the type name in a public key blob (and, in a
// certificate, its nonce).
std::optional<std::string> sshKeyFields(std::string_view type, WireReader& in) {
  if (type == "ssh-ed25519" || type == "sk-ssh-ed25519@openssh.com") {
    const auto key = in.string();
    if (!key || key->size() != 32) return std::nullopt;
    if (type == "ssh-ed25519") return "Ed25519";
    if (!in.string()) return std::nullopt;  // the security key's application
    return "Ed25519-SK";
  }
  if (type == "ssh-rsa") {
    const auto exponent = in.string();
    const auto modulus = in.string();
    if (!exponent || !modulus || integerBits(*modulus) == 0) return std::nullopt;
    return "RSA-" + std::to_string(integerBits(*modulus));
  }
  if (type == "ssh-dss") {
    const auto p = in.string();
    if (!p || !in.string() || !in.string() || !in.string() || integerBits(*p) == 0) return std::nullopt;
    return "DSA-" + std::to_string(integerBits(*p));
  }
  const bool securityKey = startsWith(type, "sk-ecdsa-sha2-") && endsWith(type, "@openssh.com");
  if (startsWith(type, "ecdsa-sha2-") || securityKey) {
    std::string_view named = type.substr(type.find("ecdsa-sha2-") + 11);
    if (securityKey) named.remove_suffix(std::string_view("@openssh.com").size());
    const auto curve = in.string();
    const auto point = in.string();
    if (!curve || *curve != named || !point || point->empty()) return std::nullopt;
    const auto size = ecdsaCurve(*curve);
    if (!size) return std::nullopt;
    if (!securityKey) return "ECDSA-" + *size;
    if (!in.string()) return std::nullopt;
    return "ECDSA-" + *size + "-SK";
  }
  return std::nullopt;
}

// A public key or certificate blob whose type name must be `expected` when given.
std::optional<SshKey> parseSshBlob(std::string_view blob, std::optional<std::string_view> expected = std::nullopt) {
  WireReader in(blob);
  const auto type = in.string();
  if (!type || (expected && *type != *expected)) return std::nullopt;
  std::string_view keyType = *type;
  if (endsWith(keyType, kCertificateSuffix)) {
    keyType.remove_suffix(kCertificateSuffix.size());
    if (startsWith(keyType, "sk-") || startsWith(keyType, "ssh-") || startsWith(keyType, "ecdsa-")) {
      // sk- certificate types drop the "@openssh.com" of their key type.
      std::string base(keyType);
      if (startsWith(keyType, "sk-")) base += "@openssh.com";
      if (!in.string()) return std::nullopt;  // nonce
      const auto scheme = sshKeyFields(base, in);
      if (!scheme) return std::nullopt;
      // The signed fields that follow are not needed to name the key.
      return SshKey{*scheme, true};
    }
    return std::nullopt;
  }
  const auto scheme = sshKeyFields(keyType, in);
  if (!scheme || !in.done()) return std::nullopt;
  return SshKey{*scheme, false};
}

// openssh-key-v1: the public key, and with it the key type, is cleartext
// even when the private part is sealed under a passphrase.
std::optional<KeyContent> recognizeOpenSshPrivate(std::string_view text) {
  const auto body = armoredBody(text, kOpenSshBegin, kOpenSshEnd);
  if (!body) return std::nullopt;
  const auto bytes = decodeBase64(*body);
  if (!bytes) return std::nullopt;
  WireReader in(*bytes);
  if (!in.skip(std::string_view("openssh-key-v1\0", 15))) return std::nullopt;
  const auto cipher = in.string();
  const auto kdf = in.string();
  const auto kdfOptions = in.string();
  const auto keys = in.u32();
  if (!cipher || !kdf || !kdfOptions || !keys || *keys == 0) return std::nullopt;
  const auto publicKey = in.string();
  if (!publicKey) return std::nullopt;
  const auto key = parseSshBlob(*publicKey);
  if (!key || key->certificate) return std::nullopt;
  // The remaining public keys and the private section must be whole.
  for (std::uint32_t i = 1; i < *keys; ++i)
    if (!in.string()) return std::nullopt;
  if (!in.string()) return std::nullopt;
  return KeyContent{"OpenSSH", key->scheme, "private_key"};
}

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

// "type base64 [comment]", as in id_ed25519.pub or authorized_keys.
std::optional<KeyContent> recognizeOpenSshLine(std::string_view line) {
  const std::size_t typeEnd = line.find_first_of(" \t");
  if (typeEnd == std::string_view::npos) return std::nullopt;
  const std::string_view type = line.substr(0, typeEnd);
  std::string_view rest = trimmed(line.substr(typeEnd));
  const std::string_view encoded = rest.substr(0, rest.find_first_of(" \t"));
  const auto blob = decodeBase64(encoded);
  if (!blob) return std::nullopt;
  const auto key = parseSshBlob(*blob, type);
  if (!key) return std::nullopt;
  return KeyContent{"OpenSSH", key->scheme, key->certificate ? "certificate" : "public_key"};
}

// RFC 4716 ("---- BEGIN SSH2 PUBLIC KEY ----"), as ssh-keygen -e writes it.
std::optional<KeyContent> recognizeSsh2PublicKey(std::string_view text) {
  const auto body = armoredBody(text, "---- BEGIN SSH2 PUBLIC KEY ----", "---- END SSH2 PUBLIC KEY ----");
  if (!body) return std::nullopt;
  std::string encoded;
  bool continued = false;
  std::string_view rest = *body;
  while (!rest.empty()) {
    const std::size_t cut = rest.find('\n');
    const std::string_view line = trimmed(rest.substr(0, cut));
    rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
    const bool header = continued || line.find(':') != std::string_view::npos;
    continued = header && !line.empty() && line.back() == '\\';
    if (!header) encoded += line;
  }
  const auto blob = decodeBase64(encoded);
  if (!blob) return std::nullopt;
  const auto key = parseSshBlob(*blob);
  if (!key || key->certificate) return std::nullopt;
  return KeyContent{"OpenSSH", key->scheme, "public_key"};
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

std::optional<KeyContent> recognizeAgeLine(std::string_view line) {
  const bool identity = startsWith(line, "AGE-SECRET-KEY-");
  if (!identity && !startsWith(line, "age1")) return std::nullopt;
  const auto decoded = decodeBech32(line);
  if (!decoded) return std::nullopt;
  const auto& [hrp, data] = *decoded;
  const char* type = identity ? "private_key" : "public_key";
  if ((hrp == "age-secret-key-" || hrp == "age") && data.size() == 32) return KeyContent{"age", "X25519", type};
  // The post-quantum hybrid of age 1.3.
  if (hrp == "age-secret-key-pq-" || hrp == "age1pq") return KeyContent{"age", "ML-KEM-768-X25519", type};
  return std::nullopt;
}

// An ASCII-armored OpenPGP key block whose first packet is the key the
// armor's label promises: a public key (tag 6) or a secret key (tag 5).
std::optional<KeyContent> recognizeOpenPgp(std::string_view text) {
  struct Armor {
    std::string_view label;
    int tag;
    const char* type;
  };
  static constexpr std::array<Armor, 2> kArmors{{{"PUBLIC KEY BLOCK", 6, "public_key"},
                                                 {"PRIVATE KEY BLOCK", 5, "private_key"}}};
  for (const Armor& armor : kArmors) {
    const std::string begin = "-----BEGIN PGP " + std::string(armor.label) + "-----";
    const std::string end = "-----END PGP " + std::string(armor.label) + "-----";
    const auto body = armoredBody(text, begin, end);
    if (!body) continue;
    // Armor headers ("Comment: ...") end at the first blank line; the data
    // ends at its checksum line ("=XXXX").
    std::string encoded;
    bool inHeaders = true;
    std::string_view rest = *body;
    if (!rest.empty() && rest.front() == '\r') rest.remove_prefix(1);
    if (!rest.empty() && rest.front() == '\n') rest.remove_prefix(1);
    while (!rest.empty()) {
      const std::size_t cut = rest.find('\n');
      const std::string_view line = trimmed(rest.substr(0, cut));
      rest.remove_prefix(cut == std::string_view::npos ? rest.size() : cut + 1);
      if (inHeaders) {
        if (line.empty()) inHeaders = false;
        else if (line.find(": ") == std::string_view::npos) {
          inHeaders = false;  // no headers and no blank line: data at once
          encoded += line;
        }
        continue;
      }
      if (!line.empty() && line.front() == '=') break;
      encoded += line;
    }
    const auto packets = decodeBase64(encoded);
    if (!packets || packets->size() < 2) continue;
    const auto first = static_cast<unsigned char>((*packets)[0]);
    if ((first & 0x80) == 0) continue;
    const bool newFormat = (first & 0x40) != 0;
    const int tag = newFormat ? (first & 0x3F) : ((first >> 2) & 0x0F);
    if (tag != armor.tag) continue;
    std::size_t header = 1;
    if (newFormat) {
      const auto length = static_cast<unsigned char>((*packets)[1]);
      if (length < 192) header = 2;
      else if (length < 224) header = 3;
      else if (length == 255) header = 6;
      else continue;  // partial lengths are not allowed for keys
    } else {
      static constexpr std::array<std::size_t, 4> kLengthBytes{1, 2, 4, 0};
      if (kLengthBytes[first & 3] == 0) continue;
      header = 1 + kLengthBytes[first & 3];
    }
    if (packets->size() <= header) continue;
    const auto version = static_cast<unsigned char>((*packets)[header]);
    if (version < 3 || version > 6) continue;
    return KeyContent{"OpenPGP", "OpenPGP", armor.type};
  }
  return std::nullopt;
}

// Whether `bytes` opens with a SEQUENCE whose stated length ends exactly at
// their end: a cheap gate before OpenSSL's decoders, which cost a
// millisecond even to refuse.
bool spansOneDerSequence(std::string_view bytes) {
  if (bytes.size() < 2 || bytes[0] != 0x30) return false;
  const auto first = static_cast<unsigned char>(bytes[1]);
  if (first < 0x80) return bytes.size() == 2U + first;
  const std::size_t lengthBytes = first & 0x7F;
  if (lengthBytes == 0 || lengthBytes > 3 || bytes.size() < 2 + lengthBytes) return false;
  std::size_t length = 0;
  for (std::size_t i = 0; i < lengthBytes; ++i) length = (length << 8) | static_cast<unsigned char>(bytes[2 + i]);
  return bytes.size() == 2 + lengthBytes + length;
}

}  // namespace

std::optional<KeyContent> recognizeKeyContent(std::string_view head, std::uint64_t size) {
  const bool whole = head.size() <= kKeyContentBytes && head.size() == size;
  head = head.substr(0, kKeyContentBytes);

  if (auto key = recognizeOpenSshPrivate(head)) return key;
  if (auto key = recognizeOpenPgp(head)) return key;
  if (auto key = recognizeSsh2PublicKey(head)) return key;
  if (head.find("-----BEGIN ") != std::string_view::npos)
    if (auto key = recognizePemKey(head)) return key;

  // A key line: the first line that is neither blank nor a comment (age
  // writes its identity after two comment lines).
  const auto lines = meaningfulLines(head, 1);
  if (!lines.empty()) {
    if (auto key = recognizeOpenSshLine(lines.front())) return key;
    if (auto key = recognizeAgeLine(lines.front())) return key;
  }

  // DER has no marker: only a whole file that is one DER structure counts.
  if (whole && spansOneDerSequence(head)) return recognizeDerKey(head);
  return std::nullopt;
}

void keepKeyContentHead(std::string& head, std::string_view piece) {
  if (head.size() < kKeyContentBytes) head.append(piece.substr(0, kKeyContentBytes - head.size()));
}
