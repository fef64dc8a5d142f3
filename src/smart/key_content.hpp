#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Recognition of key files by what they hold: OpenSSH keys and public key
// lines, PEM and DER keys and certificates, OpenPGP armored key blocks and
// age identities and recipients. Used only where the name and size rules
// leave a file unidentified.

// Recognition never looks further into a file than this.
inline constexpr std::size_t kKeyContentBytes = 64 * 1024;

struct KeyContent {
  std::string tool;    // the format's family: OpenSSH, OpenSSL, OpenPGP or age
  std::string scheme;  // Ed25519, RSA-3072, ECDSA-P256...; empty where the file hides it
  std::string type;    // private_key, public_key or certificate
};

// `head` is the start of a file whose whole size is `size`; only its first
// kKeyContentBytes are looked at. Pure and total: any bytes give either a
// recognised key or nothing, never an error, a prompt or output.
std::optional<KeyContent> recognizeKeyContent(std::string_view head, std::uint64_t size);

// For a file read through in pieces: appends what of `piece` still fits in
// the first kKeyContentBytes to `head`.
void keepKeyContentHead(std::string& head, std::string_view piece);
