#pragma once

#include <optional>
#include <string_view>

#include "smart/key_content.hpp"

// The PEM and DER forms, read through OpenSSL's own decoders. Neither asks
// for a passphrase, prints, or leaves anything on OpenSSL's error queue.

// The first PEM block of `text` that is a key or a certificate.
std::optional<KeyContent> recognizePemKey(std::string_view text);

// `der` must be one whole DER key or certificate, nothing before or after.
std::optional<KeyContent> recognizeDerKey(std::string_view der);
