// OpenSSH keys, public key lines, RFC 4716 public keys, certificates, and
// PuTTY keys, whose public half is an OpenSSH blob.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "smart/key_content_parts.hpp"
#include "smart/key_encoding.hpp"

namespace {

constexpr std::string_view kOpenSshBegin = "-----BEGIN OPENSSH PRIVATE KEY-----";
constexpr std::string_view kOpenSshEnd = "-----END OPENSSH PRIVATE KEY-----";
constexpr std::string_view kCertificateSuffix = "-cert-v01@openssh.com";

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

std::string sshString(std::string_view bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::string out{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                  static_cast<char>(length)};
  return out.append(bytes);
}

struct SshKey {
  std::string scheme;
  bool certificate = false;
  KeyFacts facts;
};

std::optional<std::string> ecdsaCurve(std::string_view curve) {
  if (curve == "nistp256") return "P256";
  if (curve == "nistp384") return "P384";
  if (curve == "nistp521") return "P521";
  return std::nullopt;
}

struct KeyFields {
  std::string scheme;
  std::string family;  // for the weakness rules: RSA, DSA, EC or empty
  unsigned bits = 0;
};

std::optional<KeyFields> ecdsaFields(std::string_view type, WireReader& in) {
  const bool securityKey = startsWith(type, "sk-ecdsa-sha2-") && endsWith(type, "@openssh.com");
  if (!startsWith(type, "ecdsa-sha2-") && !securityKey) return std::nullopt;
  std::string_view named = type.substr(type.find("ecdsa-sha2-") + 11);
  if (securityKey) named.remove_suffix(std::string_view("@openssh.com").size());
  const auto curve = in.string();
  const auto point = in.string();
  if (!curve || *curve != named || !point || point->empty()) return std::nullopt;
  const auto size = ecdsaCurve(*curve);
  if (!size) return std::nullopt;
  const unsigned bits = *size == "P256" ? 256 : *size == "P384" ? 384 : 521;
  if (!securityKey) return KeyFields{"ECDSA-" + *size, "EC", bits};
  if (!in.string()) return std::nullopt;  // the security key's application
  return KeyFields{"ECDSA-" + *size + "-SK", "EC", bits};
}

// The key fields that follow the type name in a public key blob (and, in a
// certificate, its nonce).
std::optional<KeyFields> sshKeyFields(std::string_view type, WireReader& in) {
  if (type == "ssh-ed25519" || type == "sk-ssh-ed25519@openssh.com") {
    const auto key = in.string();
    if (!key || key->size() != 32) return std::nullopt;
    if (type == "ssh-ed25519") return KeyFields{"Ed25519", "", 256};
    if (!in.string()) return std::nullopt;  // the security key's application
    return KeyFields{"Ed25519-SK", "", 256};
  }
  if (type == "ssh-rsa") {
    const auto exponent = in.string();
    const auto modulus = in.string();
    if (!exponent || !modulus || integerBits(*modulus) == 0) return std::nullopt;
    const unsigned bits = integerBits(*modulus);
    return KeyFields{"RSA-" + std::to_string(bits), "RSA", bits};
  }
  if (type == "ssh-dss") {
    const auto p = in.string();
    if (!p || !in.string() || !in.string() || !in.string() || integerBits(*p) == 0) return std::nullopt;
    const unsigned bits = integerBits(*p);
    return KeyFields{"DSA-" + std::to_string(bits), "DSA", bits};
  }
  return ecdsaFields(type, in);
}

// The facts a public key blob gives by itself.
KeyFacts blobFacts(const std::string& plainBlob, const KeyFields& fields) {
  KeyFacts facts;
  facts.fingerprint = openSshFingerprint(plainBlob);
  facts.identity = facts.fingerprint;
  facts.bits = fields.bits;
  addKeyWeaknesses(facts, fields.family, fields.bits);
  return facts;
}

// The signed fields after a certificate's key: its end of validity, and
// the digest of its signature.
void readCertificateFields(WireReader& in, KeyFacts& facts) {
  const auto serial = in.u64();
  const auto certType = in.u32();
  const auto keyId = in.string();
  const auto principals = in.string();
  const auto validAfter = in.u64();
  const auto validBefore = in.u64();
  if (!serial || !certType || !keyId || !principals || !validAfter || !validBefore) return;
  // "forever" is the largest value; anything past year 9999 is as good.
  if (*validBefore <= static_cast<std::uint64_t>(INT64_MAX))
    facts.notAfter = utcText(static_cast<std::int64_t>(*validBefore)).value_or("");
  const auto options = in.string();
  const auto extensions = in.string();
  const auto reserved = in.string();
  const auto signatureKey = in.string();
  const auto signature = in.string();
  if (!options || !extensions || !reserved || !signatureKey || !signature) return;
  WireReader signed_(*signature);
  const auto algorithm = signed_.string();
  if (algorithm && *algorithm == "ssh-rsa") addWeakness(facts, "sha1-signature");
}

// A public key or certificate blob whose type name must be `expected` when given.
std::optional<SshKey> parseSshBlob(std::string_view blob, std::optional<std::string_view> expected = std::nullopt) {
  WireReader in(blob);
  const auto type = in.string();
  if (!type || (expected && *type != *expected)) return std::nullopt;
  std::string_view keyType = *type;
  const bool certificate = endsWith(keyType, kCertificateSuffix);
  std::string base(keyType);
  if (certificate) {
    keyType.remove_suffix(kCertificateSuffix.size());
    if (!startsWith(keyType, "sk-") && !startsWith(keyType, "ssh-") && !startsWith(keyType, "ecdsa-"))
      return std::nullopt;
    // sk- certificate types drop the "@openssh.com" of their key type.
    base = std::string(keyType) + (startsWith(keyType, "sk-") ? "@openssh.com" : "");
    if (!in.string()) return std::nullopt;  // nonce
  }
  const std::string_view fieldsStart = in.rest();
  const auto fields = sshKeyFields(base, in);
  if (!fields || (!certificate && !in.done())) return std::nullopt;
  // A certificate's fingerprint is its key's, as ssh-keygen shows it.
  const std::string_view fieldBytes = fieldsStart.substr(0, fieldsStart.size() - in.rest().size());
  const std::string plainBlob = certificate ? sshString(base) + std::string(fieldBytes) : std::string(blob);
  SshKey key{fields->scheme, certificate, blobFacts(plainBlob, *fields)};
  if (certificate) readCertificateFields(in, key.facts);
  return key;
}

KeyReading reading(const char* tool, const SshKey& key, const char* type) {
  KeyReading result{KeyContent{tool, key.scheme, type}, key.facts};
  result.facts.holdsPrivateKey = std::string_view(type) == "private_key";
  return result;
}

}  // namespace

// openssh-key-v1: the public key, and with it the key type, is cleartext
// even when the private part is sealed under a passphrase.
std::optional<KeyReading> readOpenSshPrivate(std::string_view text) {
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
  return reading("OpenSSH", *key, "private_key");
}

// "type base64 [comment]", as in id_ed25519.pub or authorized_keys.
std::optional<KeyReading> readOpenSshLine(std::string_view line) {
  const std::size_t typeEnd = line.find_first_of(" \t");
  if (typeEnd == std::string_view::npos) return std::nullopt;
  const std::string_view type = line.substr(0, typeEnd);
  std::string_view rest = trimmed(line.substr(typeEnd));
  const std::string_view encoded = rest.substr(0, rest.find_first_of(" \t"));
  const auto blob = decodeBase64(encoded);
  if (!blob) return std::nullopt;
  const auto key = parseSshBlob(*blob, type);
  if (!key) return std::nullopt;
  return reading("OpenSSH", *key, key->certificate ? "certificate" : "public_key");
}

// RFC 4716 ("---- BEGIN SSH2 PUBLIC KEY ----"), as ssh-keygen -e writes it.
std::optional<KeyReading> readSsh2PublicKey(std::string_view text) {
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
  return reading("OpenSSH", *key, "public_key");
}

// PuTTY's .ppk (versions 2 and 3): the first line names the key type, and
// the public key lines are cleartext even when the private ones are sealed.
std::optional<KeyReading> readPuttyKey(std::string_view text) {
  constexpr std::size_t kMostLines = 1024;
  std::vector<std::string_view> lines;
  while (!text.empty() && lines.size() < kMostLines) {
    const std::size_t cut = text.find('\n');
    lines.push_back(trimmed(text.substr(0, cut)));
    text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
  }
  if (lines.empty()) return std::nullopt;
  std::string_view first = lines.front();
  if (!startsWith(first, "PuTTY-User-Key-File-2: ") && !startsWith(first, "PuTTY-User-Key-File-3: "))
    return std::nullopt;
  const std::string_view type = first.substr(std::string_view("PuTTY-User-Key-File-2: ").size());
  std::size_t at = 1;
  while (at < lines.size() && !startsWith(lines[at], "Public-Lines: ")) ++at;
  if (at == lines.size()) return std::nullopt;
  const std::string_view count = lines[at].substr(std::string_view("Public-Lines: ").size());
  if (count.empty() || count.size() > 3 || count.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  const std::size_t publicLines = std::stoul(std::string(count));
  if (publicLines == 0 || at + publicLines + 1 >= lines.size()) return std::nullopt;
  std::string encoded;
  for (std::size_t i = 1; i <= publicLines; ++i) encoded += lines[at + i];
  if (!startsWith(lines[at + publicLines + 1], "Private-Lines: ")) return std::nullopt;
  const auto blob = decodeBase64(encoded);
  if (!blob) return std::nullopt;
  const auto key = parseSshBlob(*blob, type);
  if (!key || key->certificate) return std::nullopt;
  return reading("PuTTY", *key, "private_key");
}
