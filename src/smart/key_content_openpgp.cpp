// OpenPGP keys, ASCII-armored or as the packets gpg --export writes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "smart/key_content_parts.hpp"
#include "smart/key_encoding.hpp"

namespace {

constexpr int kSignatureTag = 2;
constexpr int kSecretKeyTag = 5;
constexpr int kPublicKeyTag = 6;
constexpr int kUserIdTag = 13;

struct Packet {
  int tag = 0;
  std::string_view body;
};

// One packet off the front of `rest`, old or new format. Partial and
// indeterminate lengths, which no key export uses, are refused. `cut` is
// set when the header is whole but the body runs past the end.
std::optional<Packet> nextPacket(std::string_view& rest, bool& cut) {
  WireReader in(rest);
  const auto first = in.number(1);
  if (!first || (*first & 0x80) == 0) return std::nullopt;
  Packet packet;
  std::optional<std::uint64_t> length;
  if (*first & 0x40) {
    packet.tag = static_cast<int>(*first & 0x3F);
    const auto octet = in.number(1);
    if (!octet) return std::nullopt;
    if (*octet < 192) length = *octet;
    else if (*octet < 224) {
      const auto second = in.number(1);
      if (second) length = ((*octet - 192) << 8) + *second + 192;
    } else if (*octet == 255) length = in.u32();
  } else {
    packet.tag = static_cast<int>((*first >> 2) & 0x0F);
    static constexpr std::array<std::size_t, 4> kLengthBytes{1, 2, 4, 0};
    if (kLengthBytes[*first & 3] != 0) length = in.number(kLengthBytes[*first & 3]);
  }
  if (!length) return std::nullopt;
  const auto body = in.bytes(static_cast<std::size_t>(std::min<std::uint64_t>(*length, SIZE_MAX)));
  if (!body) {
    cut = true;
    return std::nullopt;
  }
  packet.body = *body;
  rest = in.rest();
  return packet;
}

struct Curve {
  std::string_view oid;
  const char* name;
  unsigned bits;  // as gpg counts them
};

constexpr std::array<Curve, 11> kCurves{{
    {"\x2A\x86\x48\xCE\x3D\x03\x01\x07", "P256", 256},
    {"\x2B\x81\x04\x00\x22", "P384", 384},
    {"\x2B\x81\x04\x00\x23", "P521", 521},
    {"\x2B\x24\x03\x03\x02\x08\x01\x01\x07", "brainpoolP256r1", 256},
    {"\x2B\x24\x03\x03\x02\x08\x01\x01\x0B", "brainpoolP384r1", 384},
    {"\x2B\x24\x03\x03\x02\x08\x01\x01\x0D", "brainpoolP512r1", 512},
    {"\x2B\x81\x04\x00\x0A", "secp256k1", 256},
    {"\x2B\x06\x01\x04\x01\xDA\x47\x0F\x01", "Ed25519", 255},
    {std::string_view("\x2B\x06\x01\x04\x01\x97\x55\x01\x05\x01", 10), "Curve25519", 255},
    {"\x2B\x65\x71", "Ed448", 448},
    {"\x2B\x65\x6F", "X448", 448},
}};

struct PgpKey {
  std::string scheme;
  std::string family;  // RSA, DSA or EC, for the weakness rules
  unsigned bits = 0;
};

// A multiprecision integer: its bit count, then its bytes.
std::optional<unsigned> mpi(WireReader& in) {
  const auto bits = in.number(2);
  if (!bits || *bits == 0) return std::nullopt;
  const auto bytes = in.bytes((*bits + 7) / 8);
  if (!bytes) return std::nullopt;
  return integerBits(*bytes);
}

std::optional<PgpKey> curveKey(int algorithm, WireReader& in) {
  const auto oidLength = in.number(1);
  if (!oidLength || *oidLength == 0 || *oidLength == 255) return std::nullopt;
  const auto oid = in.bytes(*oidLength);
  if (!oid || !mpi(in)) return std::nullopt;
  if (algorithm == 18) {  // ECDH also carries its key derivation parameters
    const auto kdfLength = in.number(1);
    if (!kdfLength || !in.bytes(*kdfLength)) return std::nullopt;
  }
  for (const Curve& curve : kCurves) {
    if (curve.oid != *oid) continue;
    const std::string name = curve.name;
    if (algorithm == 19) return PgpKey{"ECDSA-" + name, "EC", curve.bits};
    if (algorithm == 22) return PgpKey{name, "EC", curve.bits};
    return PgpKey{"ECDH-" + name, "EC", curve.bits};
  }
  return std::nullopt;
}

// The public key material of one algorithm, read off `in`.
std::optional<PgpKey> keyMaterial(int algorithm, WireReader& in) {
  const auto integers = [&](int count, const char* name, const char* family) -> std::optional<PgpKey> {
    const auto bits = mpi(in);
    for (int i = 1; i < count; ++i)
      if (!mpi(in)) return std::nullopt;
    if (!bits) return std::nullopt;
    return PgpKey{std::string(name) + "-" + std::to_string(*bits), family, *bits};
  };
  switch (algorithm) {
    case 1: case 2: case 3: return integers(2, "RSA", "RSA");
    case 16: case 20: return integers(3, "Elgamal", "");
    case 17: return integers(4, "DSA", "DSA");
    case 18: case 19: case 22: return curveKey(algorithm, in);
    case 25: if (in.bytes(32)) return PgpKey{"X25519", "", 255}; break;
    case 26: if (in.bytes(56)) return PgpKey{"X448", "", 448}; break;
    case 27: if (in.bytes(32)) return PgpKey{"Ed25519", "", 255}; break;
    case 28: if (in.bytes(57)) return PgpKey{"Ed448", "", 448}; break;
    default: break;
  }
  return std::nullopt;
}

struct PrimaryKey {
  PgpKey key;
  int version = 0;
  std::uint32_t created = 0;
  std::string_view publicBody;  // the public key packet's body
};

// A key packet's body (public, or the public start of a secret one).
std::optional<PrimaryKey> primaryKey(std::string_view body, bool secret) {
  WireReader in(body);
  const auto version = in.number(1);
  const auto created = in.u32();
  if (!version || !created || *version < 3 || *version > 6) return std::nullopt;
  if (*version == 3 && !in.number(2)) return std::nullopt;  // validity in days
  const auto algorithm = in.number(1);
  if (!algorithm) return std::nullopt;
  std::optional<std::uint64_t> materialLength;
  if (*version >= 5) materialLength = in.u32();
  const std::string_view materialStart = in.rest();
  auto key = keyMaterial(static_cast<int>(*algorithm), in);
  if (!key) return std::nullopt;
  if (materialLength && *materialLength != materialStart.size() - in.rest().size()) return std::nullopt;
  if (!secret && !in.done()) return std::nullopt;
  if (secret && in.done()) return std::nullopt;  // a secret key packet has its secret part
  return PrimaryKey{*key, static_cast<int>(*version), *created, body.substr(0, body.size() - in.rest().size())};
}

// A signature subpacket's length (type byte included); 0 when unreadable.
std::uint64_t subpacketLength(WireReader& in) {
  const auto octet = in.number(1);
  if (!octet) return 0;
  if (*octet < 192) return *octet;
  if (*octet == 255) return in.u32().value_or(0);
  const auto second = in.number(1);
  return second ? ((*octet - 192) << 8) + *second + 192 : 0;
}

// The key expiration time (subpacket 9) of a version 4 self-signature, in
// seconds after the key's creation; nothing when it never expires.
std::optional<std::uint32_t> keyExpiration(std::string_view signature) {
  WireReader in(signature);
  const auto version = in.number(1);
  const auto type = in.number(1);
  if (!version || *version != 4 || !type || !in.bytes(2)) return std::nullopt;
  const bool selfCertification = (*type >= 0x10 && *type <= 0x13) || *type == 0x1F;
  const auto hashedLength = in.number(2);
  if (!selfCertification || !hashedLength) return std::nullopt;
  const auto hashed = in.bytes(*hashedLength);
  if (!hashed) return std::nullopt;
  WireReader sub(*hashed);
  while (!sub.done()) {
    const std::uint64_t length = subpacketLength(sub);
    if (length == 0) return std::nullopt;
    const auto content = sub.bytes(length);
    if (!content) return std::nullopt;
    if ((static_cast<unsigned char>((*content)[0]) & 0x7F) == 9 && content->size() == 5) {
      WireReader value(content->substr(1));
      const auto seconds = value.u32();
      if (seconds && *seconds != 0) return seconds;
      return std::nullopt;
    }
  }
  return std::nullopt;
}

KeyFacts primaryFacts(const PrimaryKey& primary, bool secret) {
  KeyFacts facts;
  facts.bits = primary.key.bits;
  addKeyWeaknesses(facts, primary.key.family, primary.key.bits);
  if (primary.version == 4) {
    const auto length = static_cast<std::uint16_t>(primary.publicBody.size());
    const std::string framed =
        std::string{'\x99', static_cast<char>(length >> 8), static_cast<char>(length & 0xFF)} +
        std::string(primary.publicBody);
    facts.fingerprint = hexDigits(sha1(framed));
    facts.identity = facts.fingerprint;
  }
  facts.holdsPrivateKey = secret;
  return facts;
}

// A key export: a key packet first, then only packets a key export holds,
// up to the end (or to where the head was cut at the reading limit).
std::optional<KeyReading> readPackets(std::string_view bytes, bool cutShort, int wantedTag) {
  bool cut = false;
  std::string_view rest = bytes;
  const auto first = nextPacket(rest, cut);
  if (!first || (first->tag != kSecretKeyTag && first->tag != kPublicKeyTag)) return std::nullopt;
  if (wantedTag != 0 && first->tag != wantedTag) return std::nullopt;
  const bool secret = first->tag == kSecretKeyTag;
  const auto primary = primaryKey(first->body, secret);
  if (!primary || primary->publicBody.size() > 0xFFFF) return std::nullopt;
  KeyReading result{KeyContent{"OpenPGP", primary->key.scheme, secret ? "private_key" : "public_key"},
                    primaryFacts(*primary, secret)};
  bool afterUserId = false, expirySeen = false;
  while (!rest.empty()) {
    const auto packet = nextPacket(rest, cut);
    if (!packet) {
      if (cut && cutShort) break;
      return std::nullopt;
    }
    static constexpr std::array<int, 9> kExportTags{2, 5, 6, 7, 12, 13, 14, 17, 10};
    if (std::find(kExportTags.begin(), kExportTags.end(), packet->tag) == kExportTags.end()) return std::nullopt;
    if (packet->tag == kSecretKeyTag || packet->tag == kPublicKeyTag) expirySeen = true;  // the next key's
    if (packet->tag == kUserIdTag) afterUserId = true;
    if (packet->tag == kSignatureTag && afterUserId && !expirySeen) {
      expirySeen = true;
      if (const auto expiry = keyExpiration(packet->body))
        result.facts.notAfter = utcText(std::int64_t{primary->created} + *expiry).value_or("");
    }
  }
  return result;
}

// The armor's data: its headers end at the first blank line, its data at
// the checksum line ("=XXXX").
std::string armoredData(std::string_view body) {
  std::string encoded;
  bool inHeaders = true;
  if (!body.empty() && body.front() == '\r') body.remove_prefix(1);
  if (!body.empty() && body.front() == '\n') body.remove_prefix(1);
  while (!body.empty()) {
    const std::size_t cut = body.find('\n');
    const std::string_view line = trimmed(body.substr(0, cut));
    body.remove_prefix(cut == std::string_view::npos ? body.size() : cut + 1);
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
  return encoded;
}

// Whether the packets at least open with the key packet the armor
// promises, of a known version, however the rest reads.
bool opensWithKeyPacket(std::string_view packets, int tag) {
  bool cut = false;
  const auto first = nextPacket(packets, cut);
  if (first && first->tag == tag && !first->body.empty()) {
    const auto version = static_cast<unsigned char>(first->body[0]);
    return version >= 3 && version <= 6;
  }
  return false;
}

}  // namespace

std::optional<KeyReading> readOpenPgpPackets(std::string_view bytes, bool cut) {
  return readPackets(bytes, cut, 0);
}

// An ASCII-armored key block whose first packet is the key the armor's
// label promises: a public key (tag 6) or a secret key (tag 5).
std::optional<KeyReading> readOpenPgpArmor(std::string_view text) {
  struct Armor {
    std::string_view label;
    int tag;
    const char* type;
  };
  static constexpr std::array<Armor, 2> kArmors{{{"PUBLIC KEY BLOCK", kPublicKeyTag, "public_key"},
                                                 {"PRIVATE KEY BLOCK", kSecretKeyTag, "private_key"}}};
  for (const Armor& armor : kArmors) {
    const std::string begin = "-----BEGIN PGP " + std::string(armor.label) + "-----";
    const std::string end = "-----END PGP " + std::string(armor.label) + "-----";
    const std::size_t start = text.find(begin);
    if (start == std::string_view::npos) continue;
    const std::size_t stop = text.find(end, start + begin.size());
    if (stop == std::string_view::npos) continue;
    const auto packets = decodeBase64(armoredData(text.substr(start + begin.size(), stop - start - begin.size())));
    if (!packets) continue;
    if (auto key = readPackets(*packets, false, armor.tag)) return key;
    // The armor vouches for a key the packets do not fully show.
    if (!opensWithKeyPacket(*packets, armor.tag)) continue;
    KeyReading key{KeyContent{"OpenPGP", "OpenPGP", armor.type}, KeyFacts{}};
    key.facts.holdsPrivateKey = armor.tag == kSecretKeyTag;
    return key;
  }
  return std::nullopt;
}
