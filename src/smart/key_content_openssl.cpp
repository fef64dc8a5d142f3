#include "smart/key_content_openssl.hpp"

#include <openssl/bio.h>
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <string>

namespace {

template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Sealed = std::unique_ptr<X509_SIG, Freer<X509_SIG_free>>;
using Decoder = std::unique_ptr<OSSL_DECODER_CTX, Freer<OSSL_DECODER_CTX_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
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

std::string ecScheme(const EVP_PKEY* key) {
  char group[80] = {};
  std::size_t length = 0;
  if (!EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group, &length))
    return "ECDSA";  // explicit curve parameters: no name to give
  int nid = OBJ_sn2nid(group);
  if (nid == NID_undef) nid = EC_curve_nist2nid(group);
  switch (nid) {
    case NID_X9_62_prime256v1:
      return "ECDSA-P256";
    case NID_secp384r1:
      return "ECDSA-P384";
    case NID_secp521r1:
      return "ECDSA-P521";
    default:
      return std::string("ECDSA-") + group;
  }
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

std::optional<KeyContent> privateKey(std::string_view der, const char* keyType = nullptr) {
  const Key key = decodeKey(der, OSSL_KEYMGMT_SELECT_PRIVATE_KEY, keyType);
  if (!key) return std::nullopt;
  return KeyContent{"OpenSSL", schemeOf(key.get()), "private_key"};
}

std::optional<KeyContent> publicKey(std::string_view der, const char* keyType = nullptr) {
  const Key key = decodeKey(der, OSSL_KEYMGMT_SELECT_PUBLIC_KEY, keyType);
  if (!key) return std::nullopt;
  return KeyContent{"OpenSSL", schemeOf(key.get()), "public_key"};
}

std::optional<KeyContent> certificate(std::string_view der, bool trusted = false) {
  if (der.size() > LONG_MAX) return std::nullopt;
  const unsigned char* data = bytesOf(der);
  const Certificate cert(trusted ? d2i_X509_AUX(nullptr, &data, static_cast<long>(der.size()))
                                 : d2i_X509(nullptr, &data, static_cast<long>(der.size())));
  if (!cert || data != bytesOf(der) + der.size()) return std::nullopt;
  std::string scheme = schemeOf(X509_get0_pubkey(cert.get()));
  if (scheme.empty()) {
    // A key this OpenSSL cannot read: its algorithm's name, or its OID.
    ASN1_OBJECT* algorithm = nullptr;
    char name[80] = {};
    if (X509_PUBKEY_get0_param(&algorithm, nullptr, nullptr, nullptr, X509_get_X509_PUBKEY(cert.get())) == 1 &&
        OBJ_obj2txt(name, sizeof name, algorithm, 0) > 0)
      scheme = name;
  }
  return KeyContent{"OpenSSL", scheme, "certificate"};
}

// PKCS#8 EncryptedPrivateKeyInfo: the key's algorithm is inside the sealed part.
std::optional<KeyContent> encryptedPrivateKey(std::string_view der) {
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
  return KeyContent{"OpenSSL", "", "private_key"};
}

// One PEM block by its label. Traditional encrypted keys ("Proc-Type:
// 4,ENCRYPTED") name their algorithm in the label but hide the size.
std::optional<KeyContent> pemBlock(std::string_view label, std::string_view headers, std::string_view der) {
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
    if (encrypted) return KeyContent{"OpenSSL", form.family, "private_key"};
    return privateKey(der, form.keyType);
  }
  return std::nullopt;
}

}  // namespace

std::optional<KeyContent> recognizePemKey(std::string_view text) {
  const ErrorQueueCleaner cleaner;
  if (text.size() > INT_MAX) return std::nullopt;
  const Bio input(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
  if (!input) return std::nullopt;
  // Blocks that are not keys (EC PARAMETERS before an EC key, say) are passed over.
  for (int block = 0; block < 64; ++block) {
    char* label = nullptr;
    char* headers = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(input.get(), &label, &headers, &data, &length) != 1) return std::nullopt;
    const std::unique_ptr<char, OpenSslFree> ownLabel(label), ownHeaders(headers);
    const std::unique_ptr<unsigned char, OpenSslFree> ownData(data);
    auto key = pemBlock(label, headers != nullptr ? headers : "",
                        std::string_view(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length)));
    if (key) return key;
  }
  return std::nullopt;
}

std::optional<KeyContent> recognizeDerKey(std::string_view der) {
  const ErrorQueueCleaner cleaner;
  if (auto key = certificate(der)) return key;
  if (auto key = encryptedPrivateKey(der)) return key;
  if (auto key = privateKey(der)) return key;
  return publicKey(der);
}
