#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Recognition of key files by what they hold: OpenSSH keys, public key
// lines and certificates, PEM and DER keys and certificates, PKCS#12
// bundles, OpenPGP keys (armored or binary), Java keystores (JKS), PuTTY
// keys, and age identities and recipients. A recognised key is classified
// by what it is, before the name and size rules (key_facts.hpp has the
// rest of what a key file tells).

// Recognition never looks further into a file than this.
inline constexpr std::size_t kKeyContentBytes = 64 * 1024;

struct KeyContent {
  // The format's family: OpenSSH, OpenSSL (PEM, DER, PKCS#12), OpenPGP,
  // age, Java (JKS) or PuTTY.
  std::string tool;
  std::string scheme;  // Ed25519, RSA-3072, ECDSA-P256...; empty where the file hides it
  // private_key (whenever the file holds one, beside certificates or not,
  // or is a locked bundle that may), public_key or certificate.
  std::string type;
};

// `head` is the start of a file whose whole size is `size`; only its first
// kKeyContentBytes are looked at. Pure and total: any bytes give either a
// recognised key or nothing, never an error, a prompt or output.
std::optional<KeyContent> recognizeKeyContent(std::string_view head, std::uint64_t size);

// For a file read through in pieces: appends what of `piece` still fits in
// the first kKeyContentBytes to `head`.
void keepKeyContentHead(std::string& head, std::string_view piece);
