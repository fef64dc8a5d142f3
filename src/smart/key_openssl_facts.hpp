#pragma once

#include <openssl/types.h>

#include <memory>

#include "smart/key_facts.hpp"

// Readings of keys and certificates that OpenSSL has decoded, shared by the
// PEM, DER and PKCS#12 readers.

template <auto Free>
struct OpenSslFreer {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};

// A private key (holdsPrivateKey) or a public key, tool OpenSSL.
KeyReading keyReading(const EVP_PKEY* key, bool privateKey);

// A certificate, tool OpenSSL, named by its key.
KeyReading certificateReading(X509* cert);

// A private key's reading completed by its own certificate's end of
// validity and signature weaknesses, when `cert` is that.
void addOwnCertificate(KeyReading& key, const KeyReading& cert);
