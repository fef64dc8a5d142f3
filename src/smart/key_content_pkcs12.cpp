// PKCS#12 (PFX) bundles. Bags in the clear, or sealed under an empty
// password, are read; a bundle locked by a real password is never opened,
// and is taken for a private key because it may hold one.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs12.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <climits>
#include <memory>
#include <vector>

#include "smart/key_content_openssl.hpp"
#include "smart/key_openssl_facts.hpp"

namespace {

using Bundle = std::unique_ptr<PKCS12, OpenSslFreer<PKCS12_free>>;
using Key = std::unique_ptr<EVP_PKEY, OpenSslFreer<EVP_PKEY_free>>;
using Certificate = std::unique_ptr<X509, OpenSslFreer<X509_free>>;
using KeyInfo = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslFreer<PKCS8_PRIV_KEY_INFO_free>>;
using Pbe = std::unique_ptr<PBEPARAM, OpenSslFreer<PBEPARAM_free>>;
using Pbe2 = std::unique_ptr<PBE2PARAM, OpenSslFreer<PBE2PARAM_free>>;
using Pbkdf2 = std::unique_ptr<PBKDF2PARAM, OpenSslFreer<PBKDF2PARAM_free>>;

struct SafesFree {
  void operator()(STACK_OF(PKCS7) * safes) const { sk_PKCS7_pop_free(safes, PKCS7_free); }
};
struct BagsFree {
  void operator()(STACK_OF(PKCS12_SAFEBAG) * bags) const { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
};
using Safes = std::unique_ptr<STACK_OF(PKCS7), SafesFree>;
using Bags = std::unique_ptr<STACK_OF(PKCS12_SAFEBAG), BagsFree>;

// Trying the empty password costs the key derivation's iterations; a
// bundle that asks for more than any tool writes is left sealed.
constexpr long kMostIterations = 1'000'000;

bool affordable(const X509_ALGOR* algorithm) {
  const ASN1_OBJECT* oid = nullptr;
  int type = 0;
  const void* value = nullptr;
  X509_ALGOR_get0(&oid, &type, &value, algorithm);
  if (type != V_ASN1_SEQUENCE || value == nullptr) return false;
  const auto* parameters = static_cast<const ASN1_STRING*>(value);
  const ASN1_INTEGER* iterations = nullptr;
  Pbe pbe;
  Pbe2 pbe2;
  Pbkdf2 pbkdf2;
  if (OBJ_obj2nid(oid) == NID_pbes2) {
    pbe2.reset(static_cast<PBE2PARAM*>(ASN1_item_unpack(parameters, ASN1_ITEM_rptr(PBE2PARAM))));
    if (!pbe2 || OBJ_obj2nid(pbe2->keyfunc->algorithm) != NID_id_pbkdf2) return false;
    pbkdf2.reset(static_cast<PBKDF2PARAM*>(
        ASN1_TYPE_unpack_sequence(ASN1_ITEM_rptr(PBKDF2PARAM), pbe2->keyfunc->parameter)));
    if (!pbkdf2) return false;
    iterations = pbkdf2->iter;
  } else {
    pbe.reset(static_cast<PBEPARAM*>(ASN1_item_unpack(parameters, ASN1_ITEM_rptr(PBEPARAM))));
    if (!pbe) return false;
    iterations = pbe->iter;
  }
  const long count = ASN1_INTEGER_get(iterations);
  return count > 0 && count <= kMostIterations;
}

struct Contents {
  std::vector<KeyReading> keys;
  std::vector<KeyReading> certificates;
  bool sealed = false;  // some part could not be read
};

void readKey(PKCS8_PRIV_KEY_INFO* info, Contents& contents) {
  const Key key(info != nullptr ? EVP_PKCS82PKEY(info) : nullptr);
  if (key) contents.keys.push_back(keyReading(key.get(), true));
  else contents.sealed = true;
}

void readBags(const STACK_OF(PKCS12_SAFEBAG) * bags, Contents& contents) {
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
        readKey(const_cast<PKCS8_PRIV_KEY_INFO*>(PKCS12_SAFEBAG_get0_p8inf(bag)), contents);
        break;
      case NID_pkcs8ShroudedKeyBag: {
        const X509_ALGOR* algorithm = nullptr;
        X509_SIG_get0(PKCS12_SAFEBAG_get0_pkcs8(bag), &algorithm, nullptr);
        KeyInfo info;
        if (affordable(algorithm)) {
          info.reset(PKCS12_decrypt_skey(bag, "", 0));
          if (!info) info.reset(PKCS12_decrypt_skey(bag, nullptr, 0));
        }
        readKey(info.get(), contents);
        break;
      }
      case NID_certBag: {
        const Certificate cert(PKCS12_SAFEBAG_get1_cert(bag));
        if (cert) contents.certificates.push_back(certificateReading(cert.get()));
        break;
      }
      case NID_safeContentsBag:
        contents.sealed = true;  // nested bags: not followed
        break;
      default:
        break;
    }
  }
}

void readSafe(PKCS7* safe, Contents& contents) {
  Bags bags;
  const int type = OBJ_obj2nid(safe->type);
  if (type == NID_pkcs7_data) {
    bags.reset(PKCS12_unpack_p7data(safe));
  } else if (type == NID_pkcs7_encrypted && safe->d.encrypted != nullptr && safe->d.encrypted->enc_data != nullptr &&
             affordable(safe->d.encrypted->enc_data->algorithm)) {
    bags.reset(PKCS12_unpack_p7encdata(safe, "", 0));
    if (!bags) bags.reset(PKCS12_unpack_p7encdata(safe, nullptr, 0));
  }
  if (bags) readBags(bags.get(), contents);
  else contents.sealed = true;
}

}  // namespace

std::optional<KeyReading> readPkcs12(std::string_view der) {
  if (der.size() > LONG_MAX) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(der.data());
  const Bundle bundle(d2i_PKCS12(nullptr, &data, static_cast<long>(der.size())));
  if (!bundle || data != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) return std::nullopt;
  const Safes safes(PKCS12_unpack_authsafes(bundle.get()));
  if (!safes) return std::nullopt;
  Contents contents;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) readSafe(sk_PKCS7_value(safes.get(), i), contents);

  if (!contents.keys.empty()) {
    KeyReading key = contents.keys.front();
    for (const KeyReading& cert : contents.certificates) addOwnCertificate(key, cert);
    return key;
  }
  if (!contents.sealed && contents.certificates.empty()) return std::nullopt;
  // Certificates only, unless a sealed part may hold a key: then the first
  // certificate, which the tools write first, stands for that key.
  KeyReading result = contents.certificates.empty()
                          ? KeyReading{KeyContent{"OpenSSL", "", "certificate"}, KeyFacts{}}
                          : contents.certificates.front();
  if (contents.sealed) {
    result.content.type = "private_key";
    result.facts.holdsPrivateKey = true;
  }
  return result;
}
