#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "smart/key_facts.hpp"

// The PEM, DER and PKCS#12 forms, read through OpenSSL's own decoders.
// None asks for a passphrase, prints, or leaves anything on OpenSSL's
// error queue.

// The key and certificate blocks of `text`, wherever they start: a private
// key among them decides the file; otherwise its first key or certificate.
std::optional<KeyReading> readPemKey(std::string_view text);

// `der` must be one whole DER key, certificate or PKCS#12 bundle, nothing
// before or after.
std::optional<KeyReading> readDerKey(std::string_view der);

// One whole DER certificate, as a keystore holds it.
std::optional<KeyReading> readDerCertificate(std::string_view der);

// The X25519 public key of a 32-byte private key; nothing if OpenSSL refuses it.
std::optional<std::string> x25519PublicKey(std::string_view privateKey);

// PKCS#12 (key_content_pkcs12.cpp): one whole DER bundle.
std::optional<KeyReading> readPkcs12(std::string_view der);
