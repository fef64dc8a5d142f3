#pragma once
// A recovery key: 160 random bits, shown once to be written down by hand and
// typed back in when the passphrase is lost. Its text is eight groups of
// five symbols, four carrying data and the last a check over the group:
//
//   7KQ2M-0XH4F-...   (8 groups, '-' between them, 47 characters in all)
//
// The symbols are Crockford's base32 digits, 0-9 and A-Z without I, L, O
// and U, so no two are easily mistaken for each other; 8 groups x 4 data
// symbols x 5 bits = 160 bits.
//
// Each group's check catches, with certainty, any one mistyped symbol and
// any two neighbouring symbols swapped (the check symbol included), and it
// covers the group's position, so a group typed in the wrong place fails
// too. The reader is then told which group to look at again. Mistakes the
// checks let through (1 in 32 of those that change two symbols of a group)
// are still caught when the key is tried: the key slot it opens is
// authenticated, so a wrong key never opens the vault.
//
// What is read back: upper or lower case; I and L taken as 1, O as 0 (the
// usual misreadings of this alphabet); '-' or a single space between
// groups; spaces or tabs around the whole. Never without separators: forty
// letters and digits in a row is also what password generators make.
//
// Recognised by its form: a text that is not eight groups of five letters
// or digits with separators is not a recovery key at all, and the caller
// takes it for a passphrase. A passphrase may still have the form (eight
// five-letter words joined by dashes): a caller that gets WrongGroup should
// try the text as a passphrase too, and name the group only when that fails.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/secure_buffer.hpp"

namespace vault_crypto {

inline constexpr std::size_t kRecoveryKeyBytes = 20;  // 160 bits
inline constexpr std::size_t kRecoveryGroups = 8;
inline constexpr std::size_t kRecoveryDataSymbols = 4;                         // per group
inline constexpr std::size_t kRecoveryGroupLength = kRecoveryDataSymbols + 1;  // with its check
inline constexpr std::size_t kRecoveryTextLength = kRecoveryGroups * (kRecoveryGroupLength + 1) - 1;

static_assert(kRecoveryGroups * kRecoveryDataSymbols * 5 == kRecoveryKeyBytes * 8);

// The key's 20 bytes. Move-only, locked, wiped.
class RecoveryKey {
 public:
  explicit RecoveryKey(SecureBuffer bytes);  // throws std::invalid_argument unless 20 bytes
  const SecureBuffer& bytes() const { return bytes_; }

 private:
  SecureBuffer bytes_;
};

RecoveryKey generateRecoveryKey();

// The text to show, in upper case with '-' between groups (kRecoveryTextLength
// characters), in guarded memory like the key itself.
SecureBuffer formatRecoveryKey(const RecoveryKey& key);

struct ParsedRecovery {
  enum class Kind {
    NotRecoveryKey,  // not of the form: the text is a passphrase
    WrongGroup,      // of the form, but group `wrongGroup` fails its check
    Key,             // every group checks: `key` holds the bytes
  };
  Kind kind = Kind::NotRecoveryKey;
  std::size_t wrongGroup = 0;  // counted from 1; the first group that fails
  std::optional<RecoveryKey> key;
};

// Reads a typed or pasted text (a passphrase buffer's text(): nothing is
// copied out of guarded memory but the key's bytes, into guarded memory).
ParsedRecovery parseRecoveryKey(std::string_view text);

// The one line that names a wrong group: "chave de recuperacao: o grupo 3
// esta errado".
std::string wrongGroupMessage(std::size_t group);

}  // namespace vault_crypto
