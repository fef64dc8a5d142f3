// Recognition of key files by their first bytes, over small hand-made inputs:
// what each format gives, and that damaged, cut or lying inputs give nothing.
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "smart/key_content.hpp"
#include "smart/smart_info.hpp"

namespace {

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                     reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(length));
  return out;
}

// Base64 in lines of 70, as the armors write it.
std::string wrapped(const std::string& bytes) {
  const std::string text = base64(bytes);
  std::string out;
  for (std::size_t at = 0; at < text.size(); at += 70) out += text.substr(at, 70) + "\n";
  return out;
}

std::string u32(std::uint32_t value) {
  return {static_cast<char>(value >> 24), static_cast<char>(value >> 16), static_cast<char>(value >> 8),
          static_cast<char>(value)};
}

std::string sshString(const std::string& bytes) { return u32(static_cast<std::uint32_t>(bytes.size())) + bytes; }

std::string ed25519Blob() { return sshString("ssh-ed25519") + sshString(std::string(32, '\x11')); }

// An RSA modulus of 2049 bits behind a leading zero byte.
std::string rsaBlob() {
  return sshString("ssh-rsa") + sshString("\x01\x00\x01") + sshString(std::string("\x00\x01", 2) + std::string(256, '\xC3'));
}

std::string ecdsaBlob(const std::string& curve, const std::string& named) {
  return sshString("ecdsa-sha2-" + named) + sshString(curve) + sshString("\x04" + std::string(96, '\x22'));
}

std::string openSshPrivate(const std::string& body) {
  return "-----BEGIN OPENSSH PRIVATE KEY-----\n" + wrapped(body) + "-----END OPENSSH PRIVATE KEY-----\n";
}

// A passphrase-protected key: the private section is sealed, the public key is not.
std::string openSshPrivateBody(const std::string& publicBlob, std::uint32_t keys = 1) {
  return std::string("openssh-key-v1\0", 15) + sshString("aes256-ctr") + sshString("bcrypt") +
         sshString(sshString(std::string(16, '\x05')) + u32(16)) + u32(keys) + sshString(publicBlob) +
         sshString(std::string(64, '\x7F'));
}

std::string pgpArmor(const std::string& label, const std::string& packets) {
  return "-----BEGIN PGP " + label + "-----\nComment: test\n\n" + wrapped(packets) + "=abcd\n-----END PGP " + label +
         "-----\n";
}

// Version 4 key packets: old-format header with a two-byte length (tag 6),
// and a new-format one (tag 5).
const std::string kPgpPublicPacket = std::string("\x99\x00\x33\x04", 4) + std::string(0x32, '\x01');
const std::string kPgpSecretPacket = std::string("\xC5\x40\x04", 3) + std::string(0x3F, '\x01');

struct Expected {
  std::string tool, scheme, type;
};

struct ContentCase {
  const char* label;
  std::string bytes;
  std::optional<Expected> expected;
};

void PrintTo(const ContentCase& c, std::ostream* os) { *os << c.label; }

std::string recognised(const std::optional<KeyContent>& key) {
  return key ? key->tool + "|" + key->scheme + "|" + key->type : "nothing";
}

std::string expectedText(const std::optional<Expected>& key) {
  return key ? key->tool + "|" + key->scheme + "|" + key->type : "nothing";
}

class KeyContentCases : public testing::TestWithParam<ContentCase> {};

TEST_P(KeyContentCases, RecognisesWhatIsWholeAndNothingElse) {
  const ContentCase& c = GetParam();
  EXPECT_EQ(recognised(recognizeKeyContent(c.bytes, c.bytes.size())), expectedText(c.expected));
  EXPECT_EQ(ERR_peek_error(), 0UL) << "OpenSSL's error queue was left filled";
}

const std::string kAgeRecipient = "age1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0savhh7m";
const std::string kAgeIdentity = "AGE-SECRET-KEY-1V3JKVEMGD94XKMRDDEHHQUTJWD682ANH0PUH57MU04L8LQYPS2PSGQPNYW";

std::string withByte(std::string text, std::size_t at, char byte) {
  text[at] = byte;
  return text;
}

const ContentCase kTextCases[] = {
    {"Ed25519Line", "ssh-ed25519 " + base64(ed25519Blob()) + " me@host\n", Expected{"OpenSSH", "Ed25519", "public_key"}},
    {"LineAfterComments", "# mine\n\n  ssh-ed25519 " + base64(ed25519Blob()) + "\r\n",
     Expected{"OpenSSH", "Ed25519", "public_key"}},
    {"RsaModulusBitsCounted", "ssh-rsa " + base64(rsaBlob()), Expected{"OpenSSH", "RSA-2049", "public_key"}},
    {"EcdsaP384", "ecdsa-sha2-nistp384 " + base64(ecdsaBlob("nistp384", "nistp384")),
     Expected{"OpenSSH", "ECDSA-P384", "public_key"}},
    {"EcdsaCurveDisagreesWithType", "ecdsa-sha2-nistp384 " + base64(ecdsaBlob("nistp256", "nistp384")), std::nullopt},
    {"SecurityKeyEd25519",
     "sk-ssh-ed25519@openssh.com " +
         base64(sshString("sk-ssh-ed25519@openssh.com") + sshString(std::string(32, 'k')) + sshString("ssh:")),
     Expected{"OpenSSH", "Ed25519-SK", "public_key"}},
    {"SecurityKeyEcdsa",
     "sk-ecdsa-sha2-nistp256@openssh.com " + base64(sshString("sk-ecdsa-sha2-nistp256@openssh.com") +
                                                    sshString("nistp256") + sshString("\x04xy") + sshString("ssh:")),
     Expected{"OpenSSH", "ECDSA-P256-SK", "public_key"}},
    {"Certificate",
     "ssh-ed25519-cert-v01@openssh.com " + base64(sshString("ssh-ed25519-cert-v01@openssh.com") + sshString("nonce") +
                                                  sshString(std::string(32, 'c')) + std::string(40, '\0')),
     Expected{"OpenSSH", "Ed25519", "certificate"}},
    {"LineTypeDisagreesWithBlob", "ssh-rsa " + base64(ed25519Blob()), std::nullopt},
    {"BlobWithTrailingBytes", "ssh-ed25519 " + base64(ed25519Blob() + "x"), std::nullopt},
    {"BlobCutShort", "ssh-ed25519 " + base64(ed25519Blob()).substr(0, 40), std::nullopt},
    {"BlobLengthHuge", "ssh-ed25519 " + base64(sshString("ssh-ed25519") + u32(0xFFFFFFF0) + std::string(32, 'x')),
     std::nullopt},
    {"RsaModulusZero", "ssh-rsa " + base64(sshString("ssh-rsa") + sshString("\x03") + sshString(std::string(4, '\0'))),
     std::nullopt},
    {"NotBase64", "ssh-ed25519 AAAA$$$$\n", std::nullopt},
    {"OnlyTheKeyLineCounts", "hello\nssh-ed25519 " + base64(ed25519Blob()) + "\n", std::nullopt},

    {"OpenSshPrivateSealed", openSshPrivate(openSshPrivateBody(ed25519Blob())),
     Expected{"OpenSSH", "Ed25519", "private_key"}},
    {"OpenSshPrivateRsa", openSshPrivate(openSshPrivateBody(rsaBlob())), Expected{"OpenSSH", "RSA-2049", "private_key"}},
    {"OpenSshPrivateWithoutEnd",
     "-----BEGIN OPENSSH PRIVATE KEY-----\n" + wrapped(openSshPrivateBody(ed25519Blob())), std::nullopt},
    {"OpenSshPrivateBodyCutShort",
     openSshPrivate(openSshPrivateBody(ed25519Blob()).substr(0, openSshPrivateBody(ed25519Blob()).size() - 10)),
     std::nullopt},
    {"OpenSshPrivateHugeCipherName",
     openSshPrivate(std::string("openssh-key-v1\0", 15) + u32(0x7FFFFFFF) + "aes256-ctr"), std::nullopt},
    {"OpenSshPrivateClaimsManyKeys", openSshPrivate(openSshPrivateBody(ed25519Blob(), 0xFFFFFFFF)), std::nullopt},
    {"OpenSshPrivateNoKeys", openSshPrivate(openSshPrivateBody(ed25519Blob(), 0)), std::nullopt},
    {"OpenSshPrivateWrongMagic", openSshPrivate(withByte(openSshPrivateBody(ed25519Blob()), 3, 'X')), std::nullopt},
    {"OpenSshPrivateOnlyMagic", openSshPrivate(std::string("openssh-key-v1\0", 15)), std::nullopt},

    {"AgeRecipient", kAgeRecipient + "\n", Expected{"age", "X25519", "public_key"}},
    {"AgeIdentityFile", "# created: 2026-01-01T00:00:00Z\n# public key: " + kAgeRecipient + "\n" + kAgeIdentity + "\n",
     Expected{"age", "X25519", "private_key"}},
    {"AgePostQuantumRecipient",
     "age1pq1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0jqgfzyvjz2f389q5j52ev95hz7vp3xgengdfkxuurjw3m8s7nu0czwpjj5",
     Expected{"age", "ML-KEM-768-X25519", "public_key"}},
    {"AgeChecksumWrong", withByte(kAgeRecipient, 10, 'x'), std::nullopt},
    {"AgeIdentityCutShort", kAgeIdentity.substr(0, 40), std::nullopt},
    {"AgeMixedCase", withByte(kAgeIdentity, 20, static_cast<char>(kAgeIdentity[20] | 0x20)), std::nullopt},

    {"PgpPublicBlock", pgpArmor("PUBLIC KEY BLOCK", kPgpPublicPacket), Expected{"OpenPGP", "OpenPGP", "public_key"}},
    {"PgpSecretBlock", pgpArmor("PRIVATE KEY BLOCK", kPgpSecretPacket), Expected{"OpenPGP", "OpenPGP", "private_key"}},
    {"PgpLabelDisagreesWithPacket", pgpArmor("PUBLIC KEY BLOCK", kPgpSecretPacket), std::nullopt},
    {"PgpMessageIsNoKey", pgpArmor("MESSAGE", kPgpPublicPacket), std::nullopt},
    {"PgpWithoutEnd", pgpArmor("PUBLIC KEY BLOCK", kPgpPublicPacket).substr(0, 60), std::nullopt},
    {"PgpUnknownVersion", pgpArmor("PUBLIC KEY BLOCK", withByte(kPgpPublicPacket, 3, '\x09')), std::nullopt},

    {"Empty", "", std::nullopt},
    {"Garbage", std::string("\x30\x82\xFF\xFF garbage \x00\x01", 15), std::nullopt},
    {"BeginWithoutAnything", "-----BEGIN ", std::nullopt},
    {"PemWithGarbageBody", "-----BEGIN PRIVATE KEY-----\nAAAAAAAA\n-----END PRIVATE KEY-----\n", std::nullopt},
    {"PemWithoutEnd", "-----BEGIN CERTIFICATE-----\nMIIB\n", std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Text, KeyContentCases, testing::ValuesIn(kTextCases),
                         [](const testing::TestParamInfo<ContentCase>& info) { return std::string(info.param.label); });

// PEM and DER made with OpenSSL's own encoders from fresh keys.
template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;

std::string bioText(BIO* bio) {
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio, &data);
  return std::string(data, static_cast<std::size_t>(length));
}

template <typename Write>
std::string pem(Write write) {
  const Bio bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(write(bio.get()), 1);
  return bioText(bio.get());
}

Certificate selfSigned(EVP_PKEY* key) {
  Certificate cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("keyhold"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key);
  EXPECT_GT(X509_sign(cert.get(), key, EVP_PKEY_is_a(key, "ED25519") ? nullptr : EVP_sha256()), 0);
  return cert;
}

std::string derOf(X509* cert) {
  unsigned char* data = nullptr;
  const int length = i2d_X509(cert, &data);
  std::string der(reinterpret_cast<char*>(data), static_cast<std::size_t>(length));
  OPENSSL_free(data);
  return der;
}

TEST(KeyContentOpenSsl, PemAndDerFormsAreNamedByTheirKey) {
  const Key rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<std::size_t>(1024)));
  const Key ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "secp384r1"));
  const Key ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
  ASSERT_TRUE(rsa && ec && ed);
  const Certificate cert = selfSigned(ec.get());
  const std::string certDer = derOf(cert.get());
  unsigned char* rsaDer = nullptr;
  const int rsaDerLength = i2d_PrivateKey(rsa.get(), &rsaDer);  // PKCS#1
  const std::string pkcs1(reinterpret_cast<char*>(rsaDer), static_cast<std::size_t>(rsaDerLength));
  OPENSSL_free(rsaDer);

  const ContentCase cases[] = {
      {"Pkcs8", pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, ed.get(), nullptr, nullptr, 0, nullptr, nullptr); }),
       Expected{"OpenSSL", "Ed25519", "private_key"}},
      {"Pkcs1", pem([&](BIO* b) {
         return PEM_write_bio_PrivateKey_traditional(b, rsa.get(), nullptr, nullptr, 0, nullptr, nullptr);
       }),
       Expected{"OpenSSL", "RSA-1024", "private_key"}},
      {"Sec1AfterParameters",
       pem([&](BIO* b) { return PEM_write_bio_Parameters(b, ec.get()); }) +
           pem([&](BIO* b) {
             return PEM_write_bio_PrivateKey_traditional(b, ec.get(), nullptr, nullptr, 0, nullptr, nullptr);
           }),
       Expected{"OpenSSL", "ECDSA-P384", "private_key"}},
      {"EncryptedPkcs8", pem([&](BIO* b) {
         return PEM_write_bio_PKCS8PrivateKey(b, ed.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                              const_cast<char*>("secret"));
       }),
       Expected{"OpenSSL", "", "private_key"}},
      {"EncryptedTraditional", pem([&](BIO* b) {
         return PEM_write_bio_PrivateKey_traditional(b, rsa.get(), EVP_aes_256_cbc(), nullptr, 0, nullptr,
                                                     const_cast<char*>("secret"));
       }),
       Expected{"OpenSSL", "RSA", "private_key"}},
      {"SubjectPublicKeyInfo", pem([&](BIO* b) { return PEM_write_bio_PUBKEY(b, rsa.get()); }),
       Expected{"OpenSSL", "RSA-1024", "public_key"}},
      {"CertificatePem", "subject=CN = keyhold\n" + pem([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); }),
       Expected{"OpenSSL", "ECDSA-P384", "certificate"}},
      {"CertificateDer", certDer, Expected{"OpenSSL", "ECDSA-P384", "certificate"}},
      {"CertificateDerCutShort", certDer.substr(0, certDer.size() - 1), std::nullopt},
      {"CertificateDerWithTrailingByte", certDer + "x", std::nullopt},
      {"Pkcs1Der", pkcs1, Expected{"OpenSSL", "RSA-1024", "private_key"}},
      {"Pkcs1DerCutShort", pkcs1.substr(0, pkcs1.size() / 2), std::nullopt},
  };
  for (const ContentCase& c : cases) {
    EXPECT_EQ(recognised(recognizeKeyContent(c.bytes, c.bytes.size())), expectedText(c.expected)) << c.label;
    EXPECT_EQ(ERR_peek_error(), 0UL) << c.label << ": OpenSSL's error queue was left filled";
  }

  // DER is one whole file: the same bytes as the start of a longer file say nothing.
  EXPECT_FALSE(recognizeKeyContent(certDer, certDer.size() + 1));
}

TEST(KeyContent, LooksNoFurtherThanItsLimit) {
  const std::string line = "ssh-ed25519 " + base64(ed25519Blob()) + "\n";
  const std::string padding(kKeyContentBytes - 20, '\n');
  EXPECT_TRUE(recognizeKeyContent(padding.substr(0, 100) + line, 100 + line.size()));
  EXPECT_FALSE(recognizeKeyContent(padding + line, padding.size() + line.size()));

  // Pieces of a file read through: only the first kKeyContentBytes are kept.
  std::string head;
  for (int i = 0; i < 5; ++i) keepKeyContentHead(head, std::string(30000, static_cast<char>('a' + i)));
  ASSERT_EQ(head.size(), kKeyContentBytes);
  EXPECT_EQ(head.substr(0, 30000), std::string(30000, 'a'));
  EXPECT_EQ(head.back(), 'c');
}

TEST(KeyContent, ARecognisedKeyBeatsNameAndSizeAndRoleComesFromTheName) {
  const std::string line = "ssh-ed25519 " + base64(ed25519Blob()) + "\n";
  struct Case {
    std::string name;
    std::string bytes;
    std::string summary;
    bool identified;
  } cases[] = {
      // A recognised key names its format's tool, not the directory's.
      {"id_client.pub", line, "OpenSSH|Ed25519|public_key|client", true},
      {"kyber_server.pub", line, "OpenSSH|Ed25519|public_key|server", true},
      {"host.pub", line + std::string(2400 - line.size(), '#'), "OpenSSH|Ed25519|public_key|-", true},
      // What is no key format keeps the name and size rules.
      {"kyber_server.pub", "not a key line\n", "Orvane|ML-KEM-1024|public_key|server", true},
      {"host.pub", std::string(2400, '#'), "Orvane|ML-KEM-1024|private_key|-", true},
      {"notes.txt", "just some notes\n", "Orvane|-|generic_file|-", false},
  };
  for (const Case& c : cases) {
    const SmartInfo info = inferSmartInfo(c.name, c.bytes.size(), "/keys/orvane", c.bytes);
    EXPECT_EQ(smartSummary(info), c.summary) << c.name;
    EXPECT_EQ(info.identified, c.identified) << c.name;
  }
}

}  // namespace
