// What key files tell beyond their format, over keys made in the test with
// OpenSSL and small hand-made bytes: fingerprints, sizes, ends of validity,
// weaknesses, identities; and that a recognised key beats the size rules.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/dsa.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "smart/key_facts.hpp"
#include "smart/smart_info.hpp"

namespace {

// A deleter that calls the OpenSSL free function given as its template argument. It lets
// unique_ptr own EVP_PKEY, BIO, X509, contexts and PKCS12 objects.
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Context = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using Bundle = std::unique_ptr<PKCS12, Freer<PKCS12_free>>;

// EVP_EncodeBlock writes 4 characters per 3 input bytes, rounded up, with no line breaks, plus a
// trailing NUL. The buffer is sized for that and then cut to the returned length. Example: 5 bytes
// give a buffer of 4*((5+2)/3)+1 = 9 and a length of 8.
std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Big-endian encoding of the low `bytes` bytes of value; higher bits are dropped. Example:
// number(263, 2) gives the bytes 0x01 0x07.
std::string number(std::uint64_t value, int bytes) {
  std::string out;
  for (int i = bytes - 1; i >= 0; --i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

// The SSH wire string: a four-byte length, then the bytes.
std::string sshString(const std::string& bytes) { return number(bytes.size(), 4) + bytes; }
// An Ed25519 public-key blob of 51 bytes (4+11+4+32) whose key part is 32 repeated bytes.
std::string ed25519Blob() { return sshString("ssh-ed25519") + sshString(std::string(32, '\x11')); }

// Copies the memory BIO's contents out; the BIO keeps ownership of its buffer.
std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

// Runs `write` against a fresh memory BIO and expects it to return 1. All three writers used here
// return 1 on success.
template <typename Write>
std::string written(Write write) {
  const Bio bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(write(bio.get()), 1);
  return bioText(bio.get());
}

// Unencrypted PEM (no cipher, no password callback).
std::string privatePem(EVP_PKEY* key) {
  return written([&](BIO* b) { return PEM_write_bio_PrivateKey(b, key, nullptr, nullptr, 0, nullptr, nullptr); });
}
std::string certificatePem(X509* cert) { return written([&](BIO* b) { return PEM_write_bio_X509(b, cert); }); }
std::string certificateDer(X509* cert) { return written([&](BIO* b) { return i2d_X509_bio(b, cert); }); }

// A self-signed certificate, valid for an hour from `start`, with a comment
// of `commentBytes` bytes to set its size.
Certificate selfSigned(EVP_PKEY* key, const EVP_MD* digest, std::size_t commentBytes = 0) {
  // Subject and issuer are both CN=keyhold with serial 7. Pass a null digest for Ed25519 keys,
  // whose signature has no separate digest.
  Certificate cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 7);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), 1893456000);  // 2030-01-01T00:00:00Z
  // 3600 seconds after notBefore. The tests expect this value back as notAfter.
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), 1893459600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("keyhold"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key);
  // A comment extension of commentBytes 'c' characters, which grows the DER about one byte per
  // comment byte.
  if (commentBytes > 0) {
    const std::string comment(commentBytes, 'c');
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, nullptr, NID_netscape_comment, comment.c_str());
    X509_add_ext(cert.get(), extension, -1);
    X509_EXTENSION_free(extension);
  }
  // A failed signature is reported, but the unsigned certificate is still returned.
  EXPECT_GT(X509_sign(cert.get(), key, digest), 0);
  return cert;
}

// A DER certificate of exactly `size` bytes.
std::string derCertificateOfSize(EVP_PKEY* key, std::size_t size) {
  // Measures the certificate without a comment, tries the size difference as the comment length,
  // then corrects by what is still off, up to 16 tries. `size` must exceed the uncommented size.
  // Example: if the base is 300 bytes and the first try for 2400 yields 2411, the next comment is
  // 11 bytes shorter.
  const std::size_t base = certificateDer(selfSigned(key, nullptr).get()).size();
  std::size_t comment = size - base;
  for (int tries = 0; tries < 16 && comment > 0; ++tries) {
    const std::string der = certificateDer(selfSigned(key, nullptr, comment).get());
    if (der.size() == size) return der;
    comment = comment + size - der.size();  // every length field is long already: one for one
  }
  ADD_FAILURE() << "no certificate of " << size << " bytes";
  return "";
}

// Leading text lines, as openssl pkcs12 -nodes and x509 -text write them,
// to bring `pem` to exactly `size` bytes.
std::string padded(const std::string& pem, std::size_t size) {
  // The lead is 34 bytes. The 'x' line fills the rest, and the -1 leaves room for its newline.
  // Example: a 1000-byte pem padded to 1184 gets 149 x's: 34 + 150 + 1000 = 1184.
  std::string lead = "Bag Attributes\n    localKeyID: 01\n";
  if (lead.size() + pem.size() > size) {
    ADD_FAILURE() << "too large to pad: " << pem.size();
    return pem;
  }
  lead += std::string(size - lead.size() - pem.size() - 1, 'x') + "\n";
  return lead + pem;
}

// Deterministic for a seed, using the low byte of each generator output, so every run sees the
// same bytes.
std::string randomBytes(std::size_t size, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(generator() & 0xFF);
  return out;
}

// Summaries compare as "tool|scheme|type|role", with "-" for no role.
std::string shown(const SmartInfo& info) { return smartSummary(info); }

// Requires facts to be found and OpenSSL's error queue to be empty afterwards. It returns empty
// facts on absence so the test keeps going.
KeyFacts factsOf(const std::string& bytes) {
  const auto facts = keyFacts(bytes, bytes.size());
  EXPECT_TRUE(facts.has_value());
  EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL's error queue was left filled";
  return facts.value_or(KeyFacts{});
}

struct Keys {
  Key rsa{EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(2048))};
  Key ed{EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")};
};

// Generated once, on first use, and shared by every test that calls keys().
const Keys& keys() {
  static const Keys made;
  return made;
}

// The sizes 1184, 2400, 2592 and 4896 serve both parsed files and random bytes. Parsed formats
// must keep their own summary, while random bytes of those sizes get the raw-key summaries.
TEST(KeyFactsSizeVersusContent, ARecognisedFormatBeatsTheSizeTableAndRawKeysKeepIt) {
  EVP_PKEY* rsa = keys().rsa.get();
  EVP_PKEY* ed = keys().ed.get();
  const std::string rsaCert = certificatePem(selfSigned(rsa, EVP_sha256()).get());
  const std::string edKey = privatePem(ed);
  const std::string edCert = certificatePem(selfSigned(ed, nullptr).get());
  std::string ssh2 = "---- BEGIN SSH2 PUBLIC KEY ----\nComment: \"";
  const std::string ssh2Tail = "\"\n" + base64(ed25519Blob()) + "\n---- END SSH2 PUBLIC KEY ----\n";
  // Pads the Comment header so the whole SSH2 public key is exactly 1184 bytes.
  ssh2 += std::string(1184 - ssh2.size() - ssh2Tail.size(), 'c') + ssh2Tail;
  // Bytes that open like one DER structure spanning the whole file.
  const std::string derLookalike = std::string("\x30\x82\x09\x5C", 4) + randomBytes(2396, 4);

  struct Case {
    const char* label;
    std::string name;
    std::string bytes;
    std::string summary;
  } cases[] = {
      {"RsaCertificatePem1184", "server.crt", padded(rsaCert, 1184), "OpenSSL|RSA-2048|certificate|server"},
      {"CertificateDer2400", "client.der", derCertificateOfSize(ed, 2400), "OpenSSL|Ed25519|certificate|client"},
      {"PrivateKeyPem1184", "notes.txt", padded(edKey, 1184), "OpenSSL|Ed25519|private_key|-"},
      {"CertThenKey2592", "bundle.pem", padded(edCert + edKey, 2592), "OpenSSL|Ed25519|private_key|-"},
      {"KeyThenCert4896", "bundle.pem", padded(edKey + edCert, 4896), "OpenSSL|Ed25519|private_key|-"},
      {"Rfc4716PublicKey1184", "id.pub", ssh2, "OpenSSH|Ed25519|public_key|-"},
      {"KyberNameWithAKey", "kyber_server.pem", edKey, "OpenSSL|Ed25519|private_key|server"},
      // Raw keys of the companion tools, and bytes only like DER.
      {"Random1184", "notes.txt", randomBytes(1184, 1), "Pellisor|ML-KEM-1024|public_key|-"},
      {"Random2400", "notes.txt", randomBytes(2400, 2), "Pellisor|ML-KEM-1024|private_key|-"},
      {"Random2592", "sig.key", randomBytes(2592, 3), "Pellisor|Dilithium|public_key|-"},
      {"Random4896", "sig.key", randomBytes(4896, 5), "Pellisor|Dilithium|private_key|-"},
      {"DerLookalike2400", "notes.txt", derLookalike, "Pellisor|ML-KEM-1024|private_key|-"},
      {"PgpLookalike1184", "notes.txt", std::string("\x99\x04\x9D\x04", 4) + randomBytes(1180, 6),
       "Pellisor|ML-KEM-1024|public_key|-"},
      {"JksLookalike2400", "notes.txt", std::string("\xFE\xED\xFE\xED\x00\x00\x00\x02", 8) + randomBytes(2392, 7),
       "Pellisor|ML-KEM-1024|private_key|-"},
      {"KyberNameRandom", "client_kyber.prv", randomBytes(100, 8), "Pellisor|ML-KEM-1024|private_key|client"},
  };
  // The name still sets the role: "kyber_server.pem" reads as the Ed25519 key with role server. A
  // random 100-byte file, outside the sizes, still gets its scheme and role from the name.
  for (const Case& c : cases) {
    EXPECT_EQ(shown(inferSmartInfo(c.name, c.bytes.size(), "/out/pellisor", c.bytes)), c.summary) << c.label;
    // No case may leave an OpenSSL error behind.
    EXPECT_EQ(ERR_peek_error(), 0UL) << c.label;
  }
}

// A key of an algorithm and size by OpenSSL's parameter generation (DSA).
Key dsaKey(unsigned bits) {
  // Generates DSA parameters of `bits`, then a key from them, and returns null if any step fails.
  const Context paramsContext(EVP_PKEY_CTX_new_from_name(nullptr, "DSA", nullptr));
  EVP_PKEY* params = nullptr;
  if (!paramsContext || EVP_PKEY_paramgen_init(paramsContext.get()) != 1 ||
      EVP_PKEY_CTX_set_dsa_paramgen_bits(paramsContext.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_paramgen(paramsContext.get(), &params) != 1)
    return nullptr;
  // Frees the parameters on every return path from here on; the key does not need them afterwards.
  const Key owned(params);
  const Context keyContext(EVP_PKEY_CTX_new_from_pkey(nullptr, params, nullptr));
  EVP_PKEY* key = nullptr;
  if (!keyContext || EVP_PKEY_keygen_init(keyContext.get()) != 1 || EVP_PKEY_keygen(keyContext.get(), &key) != 1)
    return nullptr;
  return Key(key);
}

// Each case checks the bit count and the ordered list of weak flags. For MD5 over RSA-1024, the
// key-size flag comes before the signature flag.
TEST(KeyFactsWeakness, EachWeakKeyAndSignatureIsNamed) {
  const Key rsa1024(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024)));
  const Key rsa512(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(512)));
  const Key p192(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "prime192v1"));
  const Key p224(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp224r1"));
  const Key dsa = dsaKey(1024);
  ASSERT_TRUE(rsa1024 && rsa512 && p192 && p224 && dsa);
  EVP_PKEY* rsa2048 = keys().rsa.get();

  struct Case {
    const char* label;
    std::string bytes;
    unsigned bits;
    std::vector<std::string> weak;
  } cases[] = {
      {"Rsa2048", privatePem(rsa2048), 2048, {}},
      {"Rsa1024", privatePem(rsa1024.get()), 1024, {"rsa<2048"}},
      {"Rsa512", privatePem(rsa512.get()), 512, {"rsa<2048"}},
      {"Dsa1024", privatePem(dsa.get()), 1024, {"dsa"}},
      {"P192", privatePem(p192.get()), 192, {"ec<224"}},
      {"P224", privatePem(p224.get()), 224, {}},
      {"Sha1SignedCertificate", certificatePem(selfSigned(rsa2048, EVP_sha1()).get()), 2048, {"sha1-signature"}},
      {"Md5SignedSmallKey", certificatePem(selfSigned(rsa1024.get(), EVP_md5()).get()), 1024,
       {"rsa<2048", "md5-signature"}},
      {"Sha256SignedCertificate", certificatePem(selfSigned(rsa2048, EVP_sha256()).get()), 2048, {}},
      // A key with its own SHA-1 certificate carries the certificate's weakness.
      {"KeyWithSha1Certificate", privatePem(rsa2048) + certificatePem(selfSigned(rsa2048, EVP_sha1()).get()), 2048,
       {"sha1-signature"}},
      {"SshDsaLine",
       "ssh-dss " + base64(sshString("ssh-dss") + sshString("\x7F" + std::string(127, 'p')) +
                           sshString(std::string(20, 'q')) + sshString("g") + sshString("y")),
       1023, {"dsa"}},
  };
  // SshDsaLine's p is 128 bytes led by 0x7F, a byte with seven significant bits, so the expected
  // size is 127*8 + 7 = 1023 bits.
  for (const Case& c : cases) {
    const KeyFacts facts = factsOf(c.bytes);
    EXPECT_EQ(facts.bits, c.bits) << c.label;
    EXPECT_EQ(facts.weak, c.weak) << c.label;
  }
}

// For a key, the identity is "SHA256:"-prefixed and equals its fingerprint. It is shared by the
// PKCS#8, traditional, SubjectPublicKeyInfo and certificate forms of the same key.
TEST(KeyFactsIdentity, APrivateKeyItsPublicKeyAndItsCertificateShareOne) {
  EVP_PKEY* rsa = keys().rsa.get();
  const KeyFacts key = factsOf(privatePem(rsa));
  const KeyFacts traditional = factsOf(
      written([&](BIO* b) { return PEM_write_bio_PrivateKey_traditional(b, rsa, nullptr, nullptr, 0, nullptr, nullptr); }));
  const KeyFacts spki = factsOf(written([&](BIO* b) { return PEM_write_bio_PUBKEY(b, rsa); }));
  const Certificate cert = selfSigned(rsa, EVP_sha256());
  const KeyFacts certificate = factsOf(certificateDer(cert.get()));
  const KeyFacts other = factsOf(privatePem(keys().ed.get()));

  EXPECT_EQ(key.identity.rfind("SHA256:", 0), 0U) << key.identity;
  EXPECT_EQ(key.fingerprint, key.identity);
  EXPECT_EQ(traditional.identity, key.identity);
  EXPECT_EQ(spki.identity, key.identity);
  EXPECT_EQ(certificate.identity, key.identity);
  EXPECT_NE(other.identity, key.identity);
  EXPECT_TRUE(key.holdsPrivateKey && traditional.holdsPrivateKey);
  EXPECT_FALSE(spki.holdsPrivateKey || certificate.holdsPrivateKey);

  // A certificate's fingerprint is its own, in openssl's hex pairs; its end is notAfter.
  EXPECT_EQ(certificate.fingerprint.size(), 32U * 3 - 1);
  EXPECT_NE(certificate.fingerprint, key.fingerprint);
  EXPECT_EQ(certificate.notAfter, "2030-01-01T01:00:00Z");

  // A sealed key hides its public key, and so its identity.
  const KeyFacts sealed = factsOf(written([&](BIO* b) {
    // PKCS#8 sealed with AES-256-CBC and the password "pw". The reader sees no public key, so the
    // identity is empty, yet the file still counts as holding a private key.
    return PEM_write_bio_PKCS8PrivateKey(b, rsa, EVP_aes_256_cbc(), nullptr, 0, nullptr, const_cast<char*>("pw"));
  }));
  EXPECT_EQ(sealed.identity, "");
  EXPECT_TRUE(sealed.holdsPrivateKey);

  // A key with no OpenSSH form still has an identity, shared with its public key.
  const Key x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  const KeyFacts xKey = factsOf(privatePem(x25519.get()));
  // X25519 has no OpenSSH fingerprint, but it still has an identity that matches its public key's.
  EXPECT_EQ(xKey.fingerprint, "");
  EXPECT_NE(xKey.identity, "");
  EXPECT_EQ(factsOf(written([&](BIO* b) { return PEM_write_bio_PUBKEY(b, x25519.get()); })).identity, xKey.identity);
}

std::string pkcs12(EVP_PKEY* key, X509* cert, const char* password, int keyCipher, int certCipher) {
  // No CA chain. A cipher argument of -1 leaves that part unencrypted, while 0 picks OpenSSL's
  // default cipher. An empty string is returned when creation fails, which the test asserts
  // against.
  const Bundle bundle(
      PKCS12_create(password, "keyhold", key, cert, nullptr, keyCipher, certCipher, 0, -1, 0));
  if (!bundle) return "";
  return written([&](BIO* b) { return i2d_PKCS12_bio(b, bundle.get()); });
}

// A bundle with an empty password reads like an unencrypted one. One with a real password is a
// private key with no scheme, identity or end date. One byte short reads as nothing.
TEST(KeyFactsPkcs12, ReadWithAnEmptyPasswordAndTakenForAPrivateKeyWhenLocked) {
  EVP_PKEY* ed = keys().ed.get();
  const Certificate cert = selfSigned(ed, nullptr);
  const std::string clear = pkcs12(ed, cert.get(), nullptr, -1, -1);
  const std::string empty = pkcs12(ed, cert.get(), "", 0, 0);
  const std::string locked = pkcs12(ed, cert.get(), "secret", 0, 0);
  const std::string certOnly = pkcs12(nullptr, cert.get(), nullptr, -1, -1);
  ASSERT_FALSE(clear.empty() || empty.empty() || locked.empty() || certOnly.empty());
  const std::string keyIdentity = factsOf(privatePem(ed)).identity;

  struct Case {
    const char* label;
    std::string bytes;
    std::string summary;
    std::string identity;
    std::string notAfter;
  } cases[] = {
      {"Unencrypted", clear, "OpenSSL|Ed25519|private_key", keyIdentity, "2030-01-01T01:00:00Z"},
      {"EmptyPassword", empty, "OpenSSL|Ed25519|private_key", keyIdentity, "2030-01-01T01:00:00Z"},
      {"Password", locked, "OpenSSL||private_key", "", ""},
      {"CertificateOnly", certOnly, "OpenSSL|Ed25519|certificate", keyIdentity, "2030-01-01T01:00:00Z"},
      {"CutShort", clear.substr(0, clear.size() - 1), "nothing", "", ""},
  };
  for (const Case& c : cases) {
    const auto reading = readKeyContent(c.bytes, c.bytes.size());
    EXPECT_EQ(ERR_peek_error(), 0UL) << c.label;
    const std::string summary =
        reading ? reading->content.tool + "|" + reading->content.scheme + "|" + reading->content.type : "nothing";
    EXPECT_EQ(summary, c.summary) << c.label;
    if (!reading) continue;
    EXPECT_EQ(reading->facts.identity, c.identity) << c.label;
    EXPECT_EQ(reading->facts.notAfter, c.notAfter) << c.label;
    // For every read, holdsPrivateKey must agree with the type being private_key.
    EXPECT_EQ(reading->facts.holdsPrivateKey, reading->content.type == "private_key") << c.label;
  }
}

// A Java keystore, version 2, of the given entries.
std::string keystore(const std::vector<std::string>& entries) {
  // Four fixed bytes, the version 2 as four bytes and the entry count as four bytes, then the
  // entries, then 20 bytes of one constant in the keyed digest's place.
  std::string store = std::string("\xFE\xED\xFE\xED", 4) + number(2, 4) + number(entries.size(), 4);
  for (const std::string& entry : entries) store += entry;
  return store + std::string(20, '\xD1');  // the keyed digest
}

// A two-byte length, then the text.
std::string javaUtf(const std::string& text) { return number(text.size(), 2) + text; }

std::string trustedEntry(const std::string& der) {
  // Tag 2, alias "ca", an eight-byte timestamp, the certificate type, and the DER with a four-byte
  // length.
  return number(2, 4) + javaUtf("ca") + number(1700000000000, 8) + javaUtf("X.509") + sshString(der);
}

std::string keyEntry(const std::string& der) {
  // Tag 1, alias "mykey", a timestamp, 64 bytes of key data with their length, a chain count of 1,
  // and one certificate.
  return number(1, 4) + javaUtf("mykey") + number(1700000000000, 8) + sshString(std::string(64, '\x5A')) +
         number(1, 4) + javaUtf("X.509") + sshString(der);
}

TEST(KeyFactsJavaKeyStore, KeyEntriesMakeAPrivateKeyNamedByTheirCertificate) {
  const std::string der = certificateDer(selfSigned(keys().rsa.get(), EVP_sha256()).get());
  const KeyFacts certFacts = factsOf(der);
  const std::string trusted = keystore({trustedEntry(der)});
  const std::string withKey = keystore({trustedEntry(der), keyEntry(der)});

  const auto truststore = readKeyContent(trusted, trusted.size());
  ASSERT_TRUE(truststore);
  EXPECT_EQ(truststore->content.tool + "|" + truststore->content.scheme + "|" + truststore->content.type,
            "Java|RSA-2048|certificate");
  EXPECT_EQ(truststore->facts.fingerprint, certFacts.fingerprint);

  const auto store = readKeyContent(withKey, withKey.size());
  ASSERT_TRUE(store);
  EXPECT_EQ(store->content.type, "private_key");
  EXPECT_TRUE(store->facts.holdsPrivateKey);
  EXPECT_EQ(store->facts.identity, factsOf(privatePem(keys().rsa.get())).identity);

  // Whole, a store must end with its digest; the start of a larger one is read as far as it goes.
  EXPECT_FALSE(readKeyContent(withKey.substr(0, withKey.size() - 1), withKey.size() - 1));
  std::vector<std::string> many{keyEntry(der)};
  while (many.size() * der.size() < 80000) many.push_back(trustedEntry(der));
  const std::string large = keystore(many);
  // Only the first kKeyContentBytes are given, with the full size, so they are read as the start
  // of a larger file. The key entry seen early makes it a private key; the same bytes claimed to
  // be the whole file are rejected.
  const auto cut = readKeyContent(large.substr(0, kKeyContentBytes), large.size());
  ASSERT_TRUE(cut);
  EXPECT_EQ(cut->content.type, "private_key");
  EXPECT_FALSE(readKeyContent(large.substr(0, kKeyContentBytes), kKeyContentBytes));
  std::string badTag = trusted;
  // Bytes 0–11 are the header, so byte 15 is the low byte of the first entry's tag. Changing it
  // from 2 to an unknown tag 3 must reject the store.
  badTag[15] = '\x03';
  EXPECT_FALSE(readKeyContent(badTag, badTag.size()));
}

std::string ppk(const std::string& type, const std::string& blob, bool withPrivate = true) {
  // The public blob is base64 in 64-character lines, and Public-Lines rounds up. The 51-byte
  // Ed25519 blob encodes to 68 characters, so 2 lines. withPrivate=false leaves out the private
  // lines and the MAC.
  const std::string encoded = base64(blob);
  std::string text = "PuTTY-User-Key-File-3: " + type + "\nEncryption: none\nComment: me\nPublic-Lines: " +
                     std::to_string((encoded.size() + 63) / 64) + "\n";
  for (std::size_t at = 0; at < encoded.size(); at += 64) text += encoded.substr(at, 64) + "\n";
  if (withPrivate) text += "Private-Lines: 1\nAAAAIDEx\nPrivate-MAC: 00\n";
  return text;
}

TEST(KeyFactsPutty, APpkIsAPrivateKeyWithItsOpenSshFingerprint) {
  const std::string line = "ssh-ed25519 " + base64(ed25519Blob()) + " me\n";
  const auto key = readKeyContent(ppk("ssh-ed25519", ed25519Blob()), ppk("ssh-ed25519", ed25519Blob()).size());
  ASSERT_TRUE(key);
  EXPECT_EQ(key->content.tool + "|" + key->content.scheme + "|" + key->content.type, "PuTTY|Ed25519|private_key");
  EXPECT_EQ(key->facts.fingerprint, factsOf(line).fingerprint);
  EXPECT_EQ(key->facts.identity, factsOf(line).identity);
  EXPECT_EQ(key->facts.bits, 256U);
  // Each must be rejected: a type line that disagrees with the blob, no private part, and a blob
  // cut to 30 bytes.
  for (const std::string& bad : {ppk("ssh-rsa", ed25519Blob()), ppk("ssh-ed25519", ed25519Blob(), false),
                                 ppk("ssh-ed25519", ed25519Blob().substr(0, 30))})
    EXPECT_FALSE(readKeyContent(bad, bad.size())) << bad;
}

// OpenSSH certificates: the key's fingerprint, the end of validity, and a
// signature by SHA-1 ("ssh-rsa").
std::string sshCertificate(std::uint64_t validBefore, const std::string& signatureType) {
  // Fields in order: type, nonce, a 32-byte key, serial, certificate type, key id, empty
  // principals, valid-after 0, valid-before, empty options, extensions and reserved, the signing
  // key blob, and a signature whose type names its algorithm.
  const std::string blob = sshString("ssh-ed25519-cert-v01@openssh.com") + sshString("nonce") +
                           sshString(std::string(32, '\x11')) + number(1, 8) + number(1, 4) + sshString("id") +
                           sshString("") + number(0, 8) + number(validBefore, 8) + sshString("") + sshString("") +
                           sshString("") + sshString(ed25519Blob()) +
                           sshString(sshString(signatureType) + sshString(std::string(64, 's')));
  return "ssh-ed25519-cert-v01@openssh.com " + base64(blob) + " me\n";
}

TEST(KeyFactsOpenSsh, CertificatesGiveTheirKeysFingerprintAndTheirEnd) {
  const KeyFacts plain = factsOf("ssh-ed25519 " + base64(ed25519Blob()));
  struct Case {
    const char* label;
    std::uint64_t validBefore;
    std::string signature;
    std::string notAfter;
    std::vector<std::string> weak;
  } cases[] = {
      {"Dated", 1600000000, "ssh-ed25519", "2020-09-13T12:26:40Z", {}},
      {"LeapDay", 951782400, "rsa-sha2-512", "2000-02-29T00:00:00Z", {}},
      {"Forever", UINT64_MAX, "ssh-ed25519", "", {}},
      {"SignedWithSha1", 1600000000, "ssh-rsa", "2020-09-13T12:26:40Z", {"sha1-signature"}},
  };
  // A certificate shares its key's fingerprint. A valid-before of UINT64_MAX gives no end, and an
  // "ssh-rsa" signature is flagged as SHA-1.
  for (const Case& c : cases) {
    const KeyFacts facts = factsOf(sshCertificate(c.validBefore, c.signature));
    EXPECT_EQ(facts.fingerprint, plain.fingerprint) << c.label;
    EXPECT_EQ(facts.notAfter, c.notAfter) << c.label;
    EXPECT_EQ(facts.weak, c.weak) << c.label;
  }
}

// OpenPGP packets in the old format with a one-byte length.
std::string packet(int tag, const std::string& body) {
  // The one-byte length limits a body to 255 bytes; longer sizes lose their high bits. Example:
  // tag 6 makes the header byte 0x98.
  return static_cast<char>(0x80 | (tag << 2)) + number(body.size(), 1) + body;
}

const std::string kEd25519Oid("\x2B\x06\x01\x04\x01\xDA\x47\x0F\x01", 9);
// The MPI's 263 bits are 32 full bytes plus a 0x40 lead byte with seven significant bits: 256 + 7.
const std::string kPgpPublicBody =
    "\x04" + number(1600000000, 4) + "\x16\x09" + kEd25519Oid + number(263, 2) + "\x40" + std::string(32, 'P');

std::string selfSignature(std::uint32_t expiresAfter) {
  // The hashed area carries the signature's creation time and an expiry of expiresAfter seconds
  // after the key's creation; 0 is expected to mean no expiry. The area is followed by an empty
  // unhashed area, two bytes, and one 8-bit value.
  const std::string hashed = "\x05\x02" + number(1600000000, 4) + "\x05\x09" + number(expiresAfter, 4);
  return packet(2, std::string("\x04\x13\x16\x08", 4) + number(hashed.size(), 2) + hashed + number(0, 2) + "AB" +
                       number(8, 2) + "\x01");
}

TEST(KeyFactsOpenPgp, BinaryExportsAreReadWholeAndBounded) {
  // The public part, then a zero byte, one 256-bit value and two closing bytes.
  const std::string secretBody = kPgpPublicBody + std::string("\x00", 1) + number(256, 2) + std::string(32, 'S') + "CK";
  // selfSignature(86400) puts the expected end one day, 86400 seconds, after the key's creation
  // time of 1600000000.
  const std::string tail = packet(13, "Keyhold <k@keyhold.invalid>") + selfSignature(86400);
  const std::string publicExport = packet(6, kPgpPublicBody) + tail;
  const std::string secretExport = packet(5, secretBody) + tail;

  const auto pub = readKeyContent(publicExport, publicExport.size());
  const auto sec = readKeyContent(secretExport, secretExport.size());
  ASSERT_TRUE(pub && sec);
  EXPECT_EQ(pub->content.tool + "|" + pub->content.scheme + "|" + pub->content.type, "OpenPGP|Ed25519|public_key");
  EXPECT_EQ(sec->content.type, "private_key");
  EXPECT_EQ(pub->facts.bits, 255U);
  EXPECT_EQ(pub->facts.notAfter, "2020-09-14T12:26:40Z");
  EXPECT_EQ(pub->facts.fingerprint.size(), 40U);
  EXPECT_EQ(pub->facts.fingerprint.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The secret key's public part gives the same fingerprint.
  EXPECT_EQ(sec->facts.fingerprint, pub->facts.fingerprint);
  EXPECT_EQ(sec->facts.identity, pub->facts.identity);
  EXPECT_TRUE(sec->facts.holdsPrivateKey);
  EXPECT_FALSE(pub->facts.holdsPrivateKey);

  // The same key armored.
  const std::string armored = "-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" + base64(publicExport) +
                              "\n=abcd\n-----END PGP PUBLIC KEY BLOCK-----\n";
  EXPECT_EQ(factsOf(armored).fingerprint, pub->facts.fingerprint);
  // Never expiring: no end.
  const std::string forever = packet(6, kPgpPublicBody) + packet(13, "k") + selfSignature(0);
  EXPECT_EQ(factsOf(forever).notAfter, "");

  struct Case {
    const char* label;
    std::string bytes;
    std::uint64_t size;
    bool recognised;
  } cases[] = {
      {"TrailingByte", publicExport + "x", publicExport.size() + 1, false},
      {"UnknownPacketAfter", publicExport + packet(1, "xx"), publicExport.size() + 4, false},
      {"KeyPacketCutShort", publicExport.substr(0, 20), 20, false},
      {"KeyMaterialTooLong", packet(6, kPgpPublicBody + "x") + tail, publicExport.size() + 1, false},
      {"UnknownAlgorithm", packet(6, "\x04" + number(1, 4) + "\x63" + std::string(10, 'x')), 17, false},
      {"SignatureFirst", selfSignature(0) + publicExport, publicExport.size() + 20, false},
      {"CutWhenWhole", publicExport.substr(0, publicExport.size() - 5), publicExport.size() - 5, false},
      // A start that is not at the reading limit is no start of a larger file.
      {"ShortStartOfALargerFile", publicExport.substr(0, publicExport.size() - 5), publicExport.size() + 100000,
       false},
  };
  // The second argument is the claimed file size. When it equals the bytes given, the file must
  // parse exactly to its end. When it is larger, the bytes count as a start only if they reach the
  // reading limit.
  for (const Case& c : cases)
    EXPECT_EQ(readKeyContent(c.bytes, c.size).has_value(), c.recognised) << c.label;

  // A keyring larger than the reading limit, cut inside a later packet.
  std::string keyring = publicExport;
  while (keyring.size() <= kKeyContentBytes) keyring += packet(13, std::string(200, 'u')) + selfSignature(0);
  const std::string head = keyring.substr(0, kKeyContentBytes);
  EXPECT_EQ(factsOf(publicExport).fingerprint, pub->facts.fingerprint);
  const auto start = readKeyContent(head, keyring.size());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->facts.fingerprint, pub->facts.fingerprint);
  EXPECT_EQ(start->facts.notAfter, "2020-09-14T12:26:40Z");
}

// Bech32 (BIP 173) without its length limit, as age writes keys.
std::string bech32(const std::string& hrp, const std::string& data) {
  // Regroups bytes into 5-bit values, padding the last with zeros. Example: 32 bytes are 256 bits,
  // which give 51 full values plus one from the last bit, so 52. Only the low `count` bits of
  // `bits` matter, so older bits falling off the 32-bit top do no harm.
  static const std::string kCharset = "qpzry9x8gf2tvdw0s3jn54khce6mua7l";
  std::vector<std::uint8_t> values;
  std::uint32_t bits = 0;
  int count = 0;
  for (const char c : data) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    for (count += 8; count >= 5; count -= 5) values.push_back(static_cast<std::uint8_t>((bits >> (count - 5)) & 31));
  }
  if (count > 0) values.push_back(static_cast<std::uint8_t>((bits << (5 - count)) & 31));
  std::uint32_t check = 1;
  const auto step = [&check](std::uint32_t value) {
    const std::uint32_t generator[] = {0x3b6a57b2, 0x26508e6d, 0x1ea119fa, 0x3d4233dd, 0x2a1462b3};
    const std::uint32_t top = check >> 25;
    check = ((check & 0x1ffffff) << 5) ^ value;
    for (int i = 0; i < 5; ++i)
      if ((top >> i) & 1) check ^= generator[i];
  };
  // The human-readable part is lowercased before both the checksum and the output.
  std::string lower = hrp;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // The checksum runs over the part's high bits, a zero, its low bits, the data and six zeros,
  // then is xored with 1. The six checksum characters take 5 bits each from the top.
  for (const char c : lower) step(static_cast<unsigned char>(c) >> 5);
  step(0);
  for (const char c : lower) step(static_cast<unsigned char>(c) & 31);
  for (const std::uint8_t value : values) step(value);
  for (int i = 0; i < 6; ++i) step(0);
  check ^= 1;
  std::string out = lower + "1";
  for (const std::uint8_t value : values) out += kCharset[value];
  for (int i = 0; i < 6; ++i) out += kCharset[(check >> (5 * (5 - i))) & 31];
  return out;
}

TEST(KeyFactsAge, AnIdentityAndItsRecipientShareOne) {
  const Key key(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"));
  unsigned char raw[32];
  std::size_t length = sizeof raw;
  ASSERT_TRUE(key && EVP_PKEY_get_raw_private_key(key.get(), raw, &length));
  std::string identity = bech32("age-secret-key-", std::string(reinterpret_cast<char*>(raw), length));
  // Upper-cased after encoding. An all-uppercase Bech32 string keeps the same checksum.
  for (char& c : identity) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Reset, because the private-key call overwrote it with the length written.
  length = sizeof raw;
  ASSERT_TRUE(EVP_PKEY_get_raw_public_key(key.get(), raw, &length));
  const std::string recipient = bech32("age", std::string(reinterpret_cast<char*>(raw), length));

  // The secret file carries the recipient in a "# public key:" line before the identity. Both
  // files must yield the same non-empty identity, and neither has an OpenSSH-style fingerprint.
  const KeyFacts secret = factsOf("# public key: " + recipient + "\n" + identity + "\n");
  const KeyFacts pub = factsOf(recipient + "\n");
  EXPECT_NE(secret.identity, "");
  EXPECT_EQ(secret.identity, pub.identity);
  EXPECT_TRUE(secret.holdsPrivateKey);
  EXPECT_FALSE(pub.holdsPrivateKey);
  EXPECT_EQ(secret.fingerprint, "");
}

}  // namespace
