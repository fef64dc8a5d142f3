#include "smart/key_content_openssl.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>

#include "smart/key_content_parts.hpp"
#include "smart/key_encoding.hpp"
#include "smart/key_openssl_facts.hpp"

namespace {

using Key = std::unique_ptr<EVP_PKEY, OpenSslFreer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, OpenSslFreer<X509_free>>;
using Sealed = std::unique_ptr<X509_SIG, OpenSslFreer<X509_SIG_free>>;
using Decoder = std::unique_ptr<OSSL_DECODER_CTX, OpenSslFreer<OSSL_DECODER_CTX_free>>;
using Bio = std::unique_ptr<BIO, OpenSslFreer<BIO_free>>;
using Number = std::unique_ptr<BIGNUM, OpenSslFreer<BN_free>>;
struct OpenSslFree {
  void operator()(void* p) const { OPENSSL_free(p); }
};

// Whatever the decoders fail on stays on OpenSSL's error queue of this
// thread; recognition failing is not an error anyone should see later.
struct ErrorQueueCleaner {
  ~ErrorQueueCleaner() { ERR_clear_error(); }
};

// Stands in for any passphrase prompt: an encrypted key is never opened.
int refusePassphrase(char*, std::size_t, std::size_t*, const OSSL_PARAM*, void*) { return 0; }

const unsigned char* bytesOf(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

// The curve's OpenSSH name, or nothing for a curve OpenSSH has not.
const char* openSshCurve(int nid) {
  switch (nid) {
    case NID_X9_62_prime256v1: return "nistp256";
    case NID_secp384r1: return "nistp384";
    case NID_secp521r1: return "nistp521";
    default: return nullptr;
  }
}

int curveNid(const EVP_PKEY* key) {
  char group[80] = {};
  std::size_t length = 0;
  if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length))
    return NID_undef;  // explicit curve parameters: no name to give
  const int nid = OBJ_sn2nid(group);
  return nid != NID_undef ? nid : EC_curve_nist2nid(group);
}

std::string ecScheme(const EVP_PKEY* key) {
  switch (curveNid(key)) {
    case NID_X9_62_prime256v1: return "ECDSA-P256";
    case NID_secp384r1: return "ECDSA-P384";
    case NID_secp521r1: return "ECDSA-P521";
    default: break;
  }
  char group[80] = {};
  std::size_t length = 0;
  if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length)) return "ECDSA";
  return std::string("ECDSA-") + group;
}

std::string schemeOf(const EVP_PKEY* key) {
  if (key == nullptr) return "";
  const std::string bits = std::to_string(EVP_PKEY_get_bits(key));
  if (EVP_PKEY_is_a(key, "RSA")) return "RSA-" + bits;
  if (EVP_PKEY_is_a(key, "RSA-PSS")) return "RSA-PSS-" + bits;
  if (EVP_PKEY_is_a(key, "DSA")) return "DSA-" + bits;
  if (EVP_PKEY_is_a(key, "DH") || EVP_PKEY_is_a(key, "DHX")) return "DH-" + bits;
  if (EVP_PKEY_is_a(key, "EC")) return ecScheme(key);
  if (EVP_PKEY_is_a(key, "ED25519")) return "Ed25519";
  if (EVP_PKEY_is_a(key, "ED448")) return "Ed448";
  // X25519, X448, SM2, and the names newer OpenSSL gives (ML-KEM-768,
  // ML-DSA-65...) are already the names people use.
  const char* name = EVP_PKEY_get0_type_name(key);
  return name != nullptr ? name : "";
}

std::string sshString(std::string_view bytes) {
  const auto length = static_cast<std::uint32_t>(bytes.size());
  std::string out{static_cast<char>(length >> 24), static_cast<char>(length >> 16), static_cast<char>(length >> 8),
                  static_cast<char>(length)};
  return out.append(bytes);
}

// An SSH mpint of a key's big number parameter: positive, so a leading
// zero byte wherever the top bit is set.
std::optional<std::string> sshInteger(const EVP_PKEY* key, const char* name) {
  BIGNUM* raw = nullptr;
  if (!EVP_PKEY_get_bn_param(key, name, &raw)) return std::nullopt;
  const Number number(raw);
  std::string bytes(static_cast<std::size_t>(BN_num_bytes(number.get())), '\0');
  BN_bn2bin(number.get(), reinterpret_cast<unsigned char*>(bytes.data()));
  if (!bytes.empty() && (static_cast<unsigned char>(bytes[0]) & 0x80)) bytes.insert(bytes.begin(), '\0');
  return sshString(bytes);
}

std::optional<std::string> sshIntegers(const EVP_PKEY* key, std::string_view type,
                                       std::initializer_list<const char*> names) {
  std::string blob = sshString(type);
  for (const char* name : names) {
    const auto integer = sshInteger(key, name);
    if (!integer) return std::nullopt;
    blob += *integer;
  }
  return blob;
}

// The key as OpenSSH would write it, for the algorithms OpenSSH has.
std::optional<std::string> openSshBlob(const EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "RSA")) return sshIntegers(key, "ssh-rsa", {OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_N});
  if (EVP_PKEY_is_a(key, "DSA"))
    return sshIntegers(key, "ssh-dss",
                       {OSSL_PKEY_PARAM_FFC_P, OSSL_PKEY_PARAM_FFC_Q, OSSL_PKEY_PARAM_FFC_G, OSSL_PKEY_PARAM_PUB_KEY});
  if (EVP_PKEY_is_a(key, "ED25519")) {
    unsigned char raw[32];
    std::size_t length = sizeof raw;
    if (!EVP_PKEY_get_raw_public_key(key, raw, &length) || length != sizeof raw) return std::nullopt;
    return sshString("ssh-ed25519") + sshString(std::string_view(reinterpret_cast<const char*>(raw), length));
  }
  if (!EVP_PKEY_is_a(key, "EC")) return std::nullopt;
  const char* curve = openSshCurve(curveNid(key));
  unsigned char point[160];
  std::size_t length = 0;
  if (curve == nullptr ||
      !EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point, &length) ||
      length == 0 || point[0] != 0x04)
    return std::nullopt;
  return sshString(std::string("ecdsa-sha2-") + curve) + sshString(curve) +
         sshString(std::string_view(reinterpret_cast<const char*>(point), length));
}

unsigned bitsOf(const EVP_PKEY* key) {
  if (EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "X25519")) return 256;  // as ssh-keygen counts them
  const int bits = EVP_PKEY_get_bits(key);
  return bits > 0 ? static_cast<unsigned>(bits) : 0;
}

KeyFacts publicKeyFacts(const EVP_PKEY* key) {
  KeyFacts facts;
  if (key == nullptr) return facts;
  facts.bits = bitsOf(key);
  const char* family = EVP_PKEY_is_a(key, "RSA") || EVP_PKEY_is_a(key, "RSA-PSS") ? "RSA"
                       : EVP_PKEY_is_a(key, "DSA")                                 ? "DSA"
                       : EVP_PKEY_is_a(key, "EC") || EVP_PKEY_is_a(key, "SM2")     ? "EC"
                                                                                    : "";
  addKeyWeaknesses(facts, family, facts.bits);
  if (const auto blob = openSshBlob(key)) {
    facts.fingerprint = openSshFingerprint(*blob);
    facts.identity = facts.fingerprint;
    return facts;
  }
  unsigned char* der = nullptr;
  const int length = i2d_PUBKEY(key, &der);
  if (length > 0) {
    const std::unique_ptr<unsigned char, OpenSslFree> owned(der);
    facts.identity = "SPKI-SHA256:" + hexDigits(sha256(std::string_view(reinterpret_cast<char*>(der),
                                                                        static_cast<std::size_t>(length))));
  }
  return facts;
}

// One whole DER structure decoded into a key; `selection` tells a private
// key's forms from a public key's.
Key decodeKey(std::string_view der, int selection, const char* keyType) {
  EVP_PKEY* raw = nullptr;
  Decoder decoder(OSSL_DECODER_CTX_new_for_pkey(&raw, "DER", nullptr, keyType, selection, nullptr, nullptr));
  if (!decoder || !OSSL_DECODER_CTX_set_passphrase_cb(decoder.get(), refusePassphrase, nullptr)) return nullptr;
  const unsigned char* data = bytesOf(der);
  std::size_t left = der.size();
  const bool decoded = OSSL_DECODER_from_data(decoder.get(), &data, &left) == 1;
  Key key(raw);
  if (!decoded || left != 0) return nullptr;
  return key;
}

std::optional<KeyReading> privateKey(std::string_view der, const char* keyType = nullptr) {
  const Key key = decodeKey(der, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, keyType);
  if (!key) return std::nullopt;
  return keyReading(key.get(), true);
}

std::optional<KeyReading> publicKey(std::string_view der, const char* keyType = nullptr) {
  const Key key = decodeKey(der, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, keyType);
  if (!key) return std::nullopt;
  return keyReading(key.get(), false);
}

KeyReading sealedPrivateKey(std::string scheme) {
  KeyReading key{KeyContent{"OpenSSL", std::move(scheme), "private_key"}, KeyFacts{}};
  key.facts.holdsPrivateKey = true;
  return key;
}

std::optional<KeyReading> certificate(std::string_view der, bool trusted = false) {
  if (der.size() > LONG_MAX) return std::nullopt;
  const unsigned char* data = bytesOf(der);
  const Certificate cert(trusted ? d2i_X509_AUX(nullptr, &data, static_cast<long>(der.size()))
                                 : d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!cert || data != bytesOf(der) + der.size()) return std::nullopt;
  return certificateReading(cert.get());
}

// PKCS#8 EncryptedPrivateKeyInfo: the key's algorithm is inside the sealed part.
std::optional<KeyReading> encryptedPrivateKey(std::string_view der) {
  if (der.size() > LONG_MAX) return std::nullopt;
  const unsigned char* data = bytesOf(der);
  const Sealed sealed(d2i_X509_SIG(nullptr, &data, static_cast<long>(der.size())));
  if (!sealed || data != bytesOf(der) + der.size()) return std::nullopt;
  const X509_ALGOR* algorithm = nullptr;
  X509_SIG_get0(sealed.get(), &algorithm, nullptr);
  const ASN1_OBJECT* oid = nullptr;
  X509_ALGOR_get0(&oid, nullptr, nullptr, algorithm);
  // The same shape holds a digest; only a password-based cipher is a sealed key.
  if (!EVP_PBE_find(EVP_PBE_TYPE_OUTER, OBJ_obj2nid(oid), nullptr, nullptr, nullptr)) return std::nullopt;
  return sealedPrivateKey("");
}

// One PEM block by its label. Traditional encrypted keys ("Proc-Type:
// 4,ENCRYPTED") name their algorithm in the label but hide the size.
std::optional<KeyReading> pemBlock(std::string_view label, std::string_view headers, std::string_view der) {
  const bool encrypted = headers.find("ENCRYPTED") != std::string_view::npos;
  if (label == "CERTIFICATE" || label == "X509 CERTIFICATE") return certificate(der);
  if (label == "TRUSTED CERTIFICATE") return certificate(der, true);
  if (label == "ENCRYPTED PRIVATE KEY") return encryptedPrivateKey(der);
  if (label == "PUBLIC KEY") return publicKey(der);
  if (label == "RSA PUBLIC KEY") return publicKey(der, "RSA");
  struct Traditional {
    std::string_view label;
    const char* keyType;
    const char* family;
  };
  static constexpr Traditional kTraditional[] = {
      {"PRIVATE KEY", nullptr, ""},
      {"RSA PRIVATE KEY", "RSA", "RSA"},
      {"EC PRIVATE KEY", "EC", "ECDSA"},
      {"DSA PRIVATE KEY", "DSA", "DSA"},
  };
  for (const Traditional& form : kTraditional) {
    if (label != form.label) continue;
    if (encrypted) return sealedPrivateKey(form.family);
    return privateKey(der, form.keyType);
  }
  return std::nullopt;
}

}  // namespace

KeyReading keyReading(const EVP_PKEY* key, bool privateKey) {
  KeyReading reading{KeyContent{"OpenSSL", schemeOf(key), privateKey ? "private_key" : "public_key"},
                     publicKeyFacts(key)};
  reading.facts.holdsPrivateKey = privateKey;
  return reading;
}

KeyReading certificateReading(X509* cert) {
  const EVP_PKEY* key = X509_get0_pubkey(cert);
  KeyReading reading{KeyContent{"OpenSSL", schemeOf(key), "certificate"}, publicKeyFacts(key)};
  if (reading.content.scheme.empty()) {
    // A key this OpenSSL cannot read: its algorithm's name, or its OID.
    ASN1_OBJECT* algorithm = nullptr;
    char name[80] = {};
    if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert)) == 1 &&
        OBJ_obj2txt(name, sizeof name, algorithm, 0) > 0)
      reading.content.scheme = name;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (X509_digest(cert, EVP_sha256(), digest, &length) == 1)
    reading.facts.fingerprint = hexPairs(std::string_view(reinterpret_cast<char*>(digest), length));
  std::tm end{};
  if (ASN1_TIME_to_tm(X509_get0_notAfter(cert), &end) == 1) {
    char text[80];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", end.tm_year + 1900, end.tm_mon + 1,
                  end.tm_mday, end.tm_hour, end.tm_min, end.tm_sec);
    reading.facts.notAfter = text;
  }
  int digestNid = NID_undef;
  if (OBJ_find_sigid_algs(X509_get_signature_nid(cert), &digestNid, nullptr) == 1) {
    if (digestNid == NID_sha1) addWeakness(reading.facts, "sha1-signature");
    if (digestNid == NID_md5) addWeakness(reading.facts, "md5-signature");
  }
  return reading;
}

void addOwnCertificate(KeyReading& key, const KeyReading& cert) {
  if (key.facts.identity.empty() || key.facts.identity != cert.facts.identity) return;
  if (key.facts.notAfter.empty()) key.facts.notAfter = cert.facts.notAfter;
  for (const std::string& reason : cert.facts.weak) addWeakness(key.facts, reason);
}

std::optional<KeyReading> readPemKey(std::string_view text) {
  const ErrorQueueCleaner cleaner;
  if (text.size() > INT_MAX) return std::nullopt;
  const Bio input(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!input) return std::nullopt;
  std::optional<KeyReading> first, key;
  std::vector<KeyReading> certificates;
  // Blocks that are not keys (EC PARAMETERS before an EC key, say) are passed over.
  for (int block = 0; block < 64; ++block) {
    char* label = nullptr;
    char* headers = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(input.get(), &label, &headers, &data, &length) != 1) break;
    const std::unique_ptr<char, OpenSslFree> ownLabel(label), ownHeaders(headers);
    const std::unique_ptr<unsigned char, OpenSslFree> ownData(data);
    auto reading = pemBlock(label, headers != nullptr ? headers : "",
                            std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
    if (!reading) continue;
    if (reading->content.type == "certificate") certificates.push_back(*reading);
    if (!key && reading->content.type == "private_key") key = reading;
    if (!first) first = std::move(reading);
  }
  // A private key anywhere makes the file a private key, whatever comes first.
  if (!key) return first;
  for (const KeyReading& cert : certificates) addOwnCertificate(*key, cert);
  return key;
}

std::optional<KeyReading> readDerKey(std::string_view der) {
  const ErrorQueueCleaner cleaner;
  if (auto key = certificate(der)) return key;
  if (auto key = readPkcs12(der)) return key;
  if (auto key = encryptedPrivateKey(der)) return key;
  if (auto key = privateKey(der)) return key;
  return publicKey(der);
}

std::optional<KeyReading> readDerCertificate(std::string_view der) {
  const ErrorQueueCleaner cleaner;
  return certificate(der);
}

std::optional<std::string> x25519PublicKey(std::string_view privateKey) {
  const ErrorQueueCleaner cleaner;
  const Key key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytesOf(privateKey), privateKey.size()));
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  if (!key || !EVP_PKEY_get_raw_public_key(key.get(), raw, &length) || length != sizeof raw) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(raw), length);
}
