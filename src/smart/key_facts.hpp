#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "smart/key_content.hpp"

// What a recognised key file tells about its key beyond its format: the
// fingerprint its own tool shows, its size, the end of its validity, what
// makes it weak, and an identity to find copies and pairs by.
struct KeyFacts {
  // As the key's own tool prints it, empty when there is none:
  // - OpenSSH keys, certificates and PuTTY keys, and PEM/DER/PKCS#12 keys
  //   whose algorithm OpenSSH also has (RSA, DSA, Ed25519, ECDSA P-256,
  //   P-384, P-521): "SHA256:" + unpadded base64, as `ssh-keygen -l`;
  // - X.509 certificates (PEM, DER, JKS): upper-case hex pairs joined by
  //   ":" of the SHA-256 of the DER certificate, as `openssl x509
  //   -fingerprint -sha256` prints after its "sha256 Fingerprint=";
  // - OpenPGP version 4 keys: 40 upper-case hex digits without spaces, as
  //   `gpg --with-colons` prints in its fpr record.
  std::string fingerprint;
  // Key size in bits as the key's own tool counts it (RSA modulus, DSA p,
  // the curve's size; OpenSSH and OpenSSL count Ed25519 as 256, gpg counts
  // Curve25519 keys as 255); 0 when unknown.
  unsigned bits = 0;
  // End of validity, "YYYY-MM-DDTHH:MM:SSZ" (UTC), of a certificate or an
  // OpenPGP key that expires; empty when the key never expires or the file
  // does not say.
  std::string notAfter;
  // Short reason tokens, in this order, each at most once:
  //   "rsa<2048"        an RSA key of fewer than 2048 bits
  //   "dsa"             any DSA key
  //   "ec<224"          an elliptic curve of fewer than 224 bits
  //   "sha1-signature"  a certificate signed with SHA-1
  //   "md5-signature"   a certificate signed with MD5
  std::vector<std::string> weak;
  // The same for a private key and for its own public key or certificate,
  // in whatever format each is: the OpenSSH-style fingerprint where one
  // exists, else another digest of the public key. Empty where the file
  // hides its public key (a sealed PKCS#8 key, a locked PKCS#12 bundle).
  // Only for comparing with another file's identity.
  std::string identity;
  // The file holds a private key (alone or beside certificates).
  bool holdsPrivateKey = false;
};

struct KeyReading {
  KeyContent content;
  KeyFacts facts;
};

// The key formats of key_content.hpp read once for both what the file is
// and its facts. Pure and total, like recognizeKeyContent.
std::optional<KeyReading> readKeyContent(std::string_view head, std::uint64_t size);

// The facts alone; nothing when the content is no recognised key.
std::optional<KeyFacts> keyFacts(std::string_view head, std::uint64_t size);
