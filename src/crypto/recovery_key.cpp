#include "crypto/recovery_key.hpp"

#include <sodium.h>

#include <stdexcept>
#include <utility>

#include "crypto/sodium_init.hpp"

namespace vault_crypto {

// The check. Symbols are elements of the field GF(32), polynomials over
// GF(2) of degree below 5 taken modulo x^5 + x^2 + 1 (irreducible), so
// adding is XOR and a product of two nonzero elements is never zero. Group
// g (1 to 8) with symbols s1..s4 and check s5 is right when
//
//   w1 s1 + w2 s2 + w3 s3 + w4 s4 + w5 s5 + w0 g = 0
//
// with weights w1..w5 = x, x^2, x^3, x^4, 1 (the field elements 2, 4, 8, 16,
// 1: five distinct nonzero elements) and w0 = x^5 = x^2 + 1 (5); g is read
// as the field element with g's bits. So s5 = w1 s1 + ... + w4 s4 + w0 g.
// - One symbol sk mistyped as t != sk changes the sum by wk (sk + t): two
//   nonzero factors, a nonzero product, the group fails.
// - Neighbours sk != sk+1 swapped change it by (wk + wk+1)(sk + sk+1): the
//   weights differ, so again two nonzero factors.
// - A right group of position g typed at position h != g changes it by
//   w0 (g + h), and g + h (XOR of two different numbers below 32) is not zero.
// Unlike a check modulo 37 this needs no check symbols beyond the 32 of
// the alphabet, and every 160-bit key has a text.

namespace {

constexpr std::string_view kSymbols = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
constexpr unsigned kFieldPolynomial = 0x25;  // x^5 + x^2 + 1
constexpr unsigned kDataWeights[kRecoveryDataSymbols] = {2, 4, 8, 16};
constexpr unsigned kPositionWeight = 5;
constexpr std::size_t kDataSymbols = kRecoveryGroups * kRecoveryDataSymbols;

static_assert(kSymbols.size() == 32);

unsigned fieldProduct(unsigned a, unsigned b) {
  unsigned product = 0;
  for (int bit = 0; bit < 5; ++bit) {
    if ((b >> bit) & 1U) product ^= a;
    a <<= 1;
    if (a & 0x20U) a ^= kFieldPolynomial;
  }
  return product;
}

// The check symbol of a group's data symbols at `group` (counted from 1).
unsigned checkSymbol(const unsigned char* data, std::size_t group) {
  unsigned sum = fieldProduct(kPositionWeight, static_cast<unsigned>(group));
  for (std::size_t i = 0; i < kRecoveryDataSymbols; ++i) sum ^= fieldProduct(kDataWeights[i], data[i]);
  return sum;
}

// A symbol's value, or -1 for a letter or digit not in the alphabet.
int symbolValue(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c == 'I' || c == 'L') c = '1';
  if (c == 'O') c = '0';
  const std::size_t at = kSymbols.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

bool isLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Eight groups of five letters or digits, each pair of groups parted by
// one '-' or one space.
bool hasRecoveryForm(std::string_view text) {
  if (text.size() != kRecoveryTextLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool separator = i % (kRecoveryGroupLength + 1) == kRecoveryGroupLength;
    if (separator ? (text[i] != '-' && text[i] != ' ') : !isLetterOrDigit(text[i])) return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// Bits regrouped from pieces of `from` bits into pieces of `to` bits,
// most significant first: 20 bytes to 32 five-bit symbols, and back.
SecureBuffer regroup(const SecureBuffer& in, int from, int to, std::size_t count) {
  SecureBuffer out(count);
  unsigned pending = 0;
  int bits = 0;
  std::size_t at = 0;
  for (unsigned char piece : in.bytes()) {
    pending = (pending << from) | piece;
    for (bits += from; bits >= to; bits -= to)
      out.data()[at++] = static_cast<unsigned char>((pending >> (bits - to)) & ((1U << to) - 1));
    pending &= (1U << bits) - 1;
  }
  return out;
}

SecureBuffer symbolsOf(const SecureBuffer& bytes) { return regroup(bytes, 8, 5, kDataSymbols); }
SecureBuffer bytesOf(const SecureBuffer& symbols) { return regroup(symbols, 5, 8, kRecoveryKeyBytes); }

// Reads group `group` (from 0) of a text of the form into its data symbols;
// false when a character is not a symbol or the check fails.
bool readGroup(std::string_view text, std::size_t group, unsigned char* data) {
  const std::string_view chars = text.substr(group * (kRecoveryGroupLength + 1), kRecoveryGroupLength);
  for (std::size_t i = 0; i < kRecoveryDataSymbols; ++i) {
    const int value = symbolValue(chars[i]);
    if (value < 0) return false;
    data[i] = static_cast<unsigned char>(value);
  }
  const int check = symbolValue(chars[kRecoveryDataSymbols]);
  return check >= 0 && static_cast<unsigned>(check) == checkSymbol(data, group + 1);
}

}  // namespace

RecoveryKey::RecoveryKey(SecureBuffer bytes) : bytes_(std::move(bytes)) {
  if (bytes_.size() != kRecoveryKeyBytes) throw std::invalid_argument("a recovery key has 20 bytes");
}

RecoveryKey generateRecoveryKey() {
  ensureSodium();
  SecureBuffer bytes(kRecoveryKeyBytes);
  randombytes_buf(bytes.data(), bytes.size());
  return RecoveryKey(std::move(bytes));
}

SecureBuffer formatRecoveryKey(const RecoveryKey& key) {
  const SecureBuffer symbols = symbolsOf(key.bytes());
  SecureBuffer text(kRecoveryTextLength);
  text.resize(0);
  for (std::size_t group = 0; group < kRecoveryGroups; ++group) {
    if (group > 0) text.push_back('-');
    const unsigned char* data = symbols.data() + group * kRecoveryDataSymbols;
    for (std::size_t i = 0; i < kRecoveryDataSymbols; ++i)
      text.push_back(static_cast<unsigned char>(kSymbols[data[i]]));
    text.push_back(static_cast<unsigned char>(kSymbols[checkSymbol(data, group + 1)]));
  }
  return text;
}

ParsedRecovery parseRecoveryKey(std::string_view text) {
  text = trimmed(text);
  ParsedRecovery parsed;
  if (!hasRecoveryForm(text)) return parsed;
  SecureBuffer symbols(kDataSymbols);
  for (std::size_t group = 0; group < kRecoveryGroups; ++group) {
    if (!readGroup(text, group, symbols.data() + group * kRecoveryDataSymbols)) {
      parsed.kind = ParsedRecovery::Kind::WrongGroup;
      parsed.wrongGroup = group + 1;
      return parsed;
    }
  }
  parsed.kind = ParsedRecovery::Kind::Key;
  parsed.key.emplace(bytesOf(symbols));
  return parsed;
}

std::string wrongGroupMessage(std::size_t group) {
  return "chave de recuperacao: o grupo " + std::to_string(group) + " esta errado";
}

}  // namespace vault_crypto
