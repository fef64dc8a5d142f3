#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Encodings and digests shared by the key format readers.

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);
std::string_view trimmed(std::string_view text);

// Standard base64; white space is skipped, padding ends the data, any other
// byte makes the whole text unreadable.
std::optional<std::string> decodeBase64(std::string_view text);
// Base64 without its "=" padding, as OpenSSH shows digests.
std::string unpaddedBase64(std::string_view bytes);

std::string sha256(std::string_view bytes);
std::string sha1(std::string_view bytes);

// "AB:CD:..." and "ABCD...".
std::string hexPairs(std::string_view bytes);
std::string hexDigits(std::string_view bytes);

// "SHA256:..." of an OpenSSH public key blob, as ssh-keygen -l shows it.
std::string openSshFingerprint(std::string_view blob);

// Seconds since 1970 as "YYYY-MM-DDTHH:MM:SSZ"; nothing before 1970 or
// after 9999.
std::optional<std::string> utcText(std::int64_t seconds);

// Bits of a positive big-endian integer (leading zero bytes allowed).
unsigned integerBits(std::string_view magnitude);

// The SSH wire format and other big-endian layouts: every length is
// checked against what is left.
class WireReader {
 public:
  explicit WireReader(std::string_view bytes) : rest_(bytes) {}
  std::optional<std::uint64_t> number(std::size_t bytes);
  std::optional<std::uint32_t> u32();
  std::optional<std::uint64_t> u64();
  // A u32 length and that many bytes.
  std::optional<std::string_view> string();
  std::optional<std::string_view> bytes(std::size_t count);
  bool skip(std::string_view bytes);
  bool done() const { return rest_.empty(); }
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};
