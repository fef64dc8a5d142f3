// Java KeyStore (JKS), as keytool writes it with -storetype JKS. Private
// keys are sealed under keytool's own scheme, but each key entry carries
// its certificate chain in the clear, and so the key's identity.
#include <cstdint>
#include <optional>
#include <string>

#include "smart/key_content_openssl.hpp"
#include "smart/key_content_parts.hpp"
#include "smart/key_encoding.hpp"

namespace {

constexpr std::uint32_t kMagic = 0xFEEDFEED;
constexpr std::uint32_t kPrivateKeyEntry = 1;
constexpr std::uint32_t kTrustedCertificateEntry = 2;
constexpr std::size_t kDigestBytes = 20;

// A Java modified-UTF-8 string: a two-byte length and the bytes.
bool skipUtf(WireReader& in) {
  const auto length = in.number(2);
  return length && in.bytes(*length);
}

// One certificate of an entry; version 2 stores name its type first.
std::optional<std::string_view> certificate(WireReader& in, std::uint32_t version) {
  if (version == 2 && !skipUtf(in)) return std::nullopt;
  return in.string();
}

struct Entries {
  bool privateKey = false;
  std::optional<std::string_view> firstCertificate;  // of the first key entry, else of the first entry
  bool cut = false;                                  // the data ended inside an entry
};

bool readEntry(WireReader& in, std::uint32_t version, Entries& entries) {
  const auto tag = in.u32();
  if (!tag || (*tag != kPrivateKeyEntry && *tag != kTrustedCertificateEntry)) return false;
  if (!skipUtf(in) || !in.u64()) return false;  // alias and date
  if (*tag == kTrustedCertificateEntry) {
    const auto cert = certificate(in, version);
    if (!cert) return false;
    if (!entries.firstCertificate) entries.firstCertificate = cert;
    return true;
  }
  const bool firstKey = !entries.privateKey;
  entries.privateKey = true;
  const auto sealedKey = in.string();
  const auto chain = in.u32();
  if (!sealedKey || sealedKey->empty() || !chain) return false;
  for (std::uint32_t i = 0; i < *chain; ++i) {
    const auto cert = certificate(in, version);
    if (!cert) return false;
    if (i == 0 && firstKey) entries.firstCertificate = cert;
  }
  return true;
}

}  // namespace

std::optional<KeyReading> readJavaKeyStore(std::string_view bytes, bool cut) {
  WireReader in(bytes);
  const auto magic = in.u32();
  const auto version = in.u32();
  const auto count = in.u32();
  if (!magic || *magic != kMagic || !version || (*version != 1 && *version != 2) || !count) return std::nullopt;
  Entries entries;
  for (std::uint32_t i = 0; i < *count; ++i) {
    if (!readEntry(in, *version, entries)) {
      if (!cut) return std::nullopt;
      entries.cut = true;  // only the start of a large store was read
      break;
    }
  }
  if (!entries.cut && in.rest().size() != kDigestBytes) return std::nullopt;
  if (!entries.privateKey && !entries.firstCertificate) return std::nullopt;
  KeyReading result{KeyContent{"Java", "", entries.privateKey ? "private_key" : "certificate"}, KeyFacts{}};
  if (entries.firstCertificate)
    if (const auto cert = readDerCertificate(*entries.firstCertificate)) {
      result.content.scheme = cert->content.scheme;
      result.facts = cert->facts;
    }
  result.facts.holdsPrivateKey = entries.privateKey;
  return result;
}
