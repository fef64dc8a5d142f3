#include <gtest/gtest.h>

#include <array>
#include <bitset>
#include <set>
#include <string>
#include <utility>

#include "crypto/recovery_key.hpp"

namespace vault_crypto {
namespace {

constexpr std::string_view kAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";

RecoveryKey keyOf(std::array<unsigned char, kRecoveryKeyBytes> bytes) {
  return RecoveryKey(SecureBuffer::copyOf(std::span<const unsigned char>(bytes)));
}

std::string textOf(const RecoveryKey& key) { return std::string(formatRecoveryKey(key).text()); }

bool parsesTo(std::string_view text, const RecoveryKey& key) {
  const ParsedRecovery parsed = parseRecoveryKey(text);
  return parsed.kind == ParsedRecovery::Kind::Key && parsed.key && parsed.key->bytes().sameContents(key.bytes());
}

// The number of the group found wrong, 0 for a key, -1 for not a key.
int wrongGroupOf(std::string_view text) {
  const ParsedRecovery parsed = parseRecoveryKey(text);
  if (parsed.kind == ParsedRecovery::Kind::NotRecoveryKey) return -1;
  if (parsed.kind == ParsedRecovery::Kind::Key) return 0;
  return static_cast<int>(parsed.wrongGroup);
}

// Texts worked out by hand (and by a separate model of the check), so a
// change to the alphabet, the bit order, the weights or the field shows.
TEST(CryptoRecoveryKey, KnownKeysHaveTheirKnownTexts) {
  std::array<unsigned char, kRecoveryKeyBytes> counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<unsigned char>(i);
  std::array<unsigned char, kRecoveryKeyBytes> ones{};
  ones.fill(0xFF);
  const std::pair<RecoveryKey, std::string> cases[] = {
      {keyOf({}), "00005-0000A-0000F-0000M-0000H-0000Y-0000V-0000D"},
      {keyOf(counting), "000G8-40R4P-0M30D-E2094-185GP-R38EP-1W81W-24GKN"},
      {keyOf(ones), "ZZZZ8-ZZZZ7-ZZZZ2-ZZZZS-ZZZZW-ZZZZK-ZZZZP-ZZZZ0"},
  };
  for (const auto& [key, text] : cases) {
    EXPECT_EQ(textOf(key), text);
    EXPECT_TRUE(parsesTo(text, key)) << text;
  }
}

TEST(CryptoRecoveryKey, GeneratedKeysAreRandomAndReadBackFromTheirText) {
  static_assert(kRecoveryKeyBytes * 8 >= 128);
  std::bitset<kRecoveryKeyBytes * 8> seenOne, seenZero;
  std::set<char> symbolsSeen;
  std::set<std::string> texts;
  for (int round = 0; round < 64; ++round) {
    const RecoveryKey key = generateRecoveryKey();
    const std::string text = textOf(key);
    ASSERT_EQ(text.size(), kRecoveryTextLength);
    ASSERT_TRUE(parsesTo(text, key)) << text;
    texts.insert(text);
    for (std::size_t bit = 0; bit < kRecoveryKeyBytes * 8; ++bit)
      ((key.bytes().data()[bit / 8] >> (bit % 8)) & 1 ? seenOne : seenZero).set(bit);
    for (char c : text)
      if (c != '-') symbolsSeen.insert(c);
  }
  EXPECT_EQ(texts.size(), 64u);
  // No bit of the key is stuck, and the text uses the whole alphabet.
  EXPECT_TRUE(seenOne.all());
  EXPECT_TRUE(seenZero.all());
  EXPECT_EQ(std::string(symbolsSeen.begin(), symbolsSeen.end()), kAlphabet);
}

// Every single mistyped symbol and every swap of two neighbours, in many
// random keys: each is caught, in the group where it was made.
TEST(CryptoRecoveryKey, EveryMistypedSymbolAndEverySwapOfNeighboursNamesItsGroup) {
  int swaps = 0;
  for (int round = 0; round < 24; ++round) {
    const std::string text = textOf(generateRecoveryKey());
    for (std::size_t at = 0; at < text.size(); ++at) {
      if (text[at] == '-') continue;
      const int group = static_cast<int>(at / (kRecoveryGroupLength + 1)) + 1;
      for (char symbol : kAlphabet) {
        if (symbol == text[at]) continue;
        std::string typed = text;
        typed[at] = symbol;
        ASSERT_EQ(wrongGroupOf(typed), group) << typed << " from " << text;
      }
      if (at + 1 < text.size() && text[at + 1] != '-' && text[at] != text[at + 1]) {
        std::string swapped = text;
        std::swap(swapped[at], swapped[at + 1]);
        ASSERT_EQ(wrongGroupOf(swapped), group) << swapped << " from " << text;
        ++swaps;
      }
    }
  }
  EXPECT_GT(swaps, 24 * 8 * 3);  // most neighbours differ, so swaps were tried
}

TEST(CryptoRecoveryKey, AGroupInAnotherPlaceIsCaught) {
  const std::string text = textOf(generateRecoveryKey());
  const std::size_t step = kRecoveryGroupLength + 1;
  for (std::size_t a = 0; a < kRecoveryGroups; ++a) {
    for (std::size_t b = a + 1; b < kRecoveryGroups; ++b) {
      std::string moved = text;
      for (std::size_t i = 0; i < kRecoveryGroupLength; ++i) std::swap(moved[a * step + i], moved[b * step + i]);
      EXPECT_EQ(wrongGroupOf(moved), static_cast<int>(a) + 1) << moved;
    }
  }
  // A symbol outside the alphabet (U) is a mistake in its group, not another form.
  std::string withU = text;
  withU[3 * step + 2] = 'U';
  EXPECT_EQ(wrongGroupOf(withU), 4);
}

TEST(CryptoRecoveryKey, ReadsWhatPeopleTypeForTheSameKey) {
  const RecoveryKey zeros = keyOf({});
  const std::string typed[] = {
      "00005-0000A-0000F-0000M-0000H-0000Y-0000V-0000D",
      "00005-0000a-0000f-0000m-0000h-0000y-0000v-0000d",      // lower case
      "00005 0000A 0000F 0000M-0000H 0000Y 0000V 0000D",      // spaces
      "  00005-0000A-0000F-0000M-0000H-0000Y-0000V-0000D\t",  // around it
      "OO0o5-0000A-0000F-0000M-0000H-0000Y-0000V-0000D",      // O for 0
  };
  for (const std::string& text : typed) EXPECT_TRUE(parsesTo(text, zeros)) << text;
  std::array<unsigned char, kRecoveryKeyBytes> counting{};
  for (std::size_t i = 0; i < counting.size(); ++i) counting[i] = static_cast<unsigned char>(i);
  // I and L for 1.
  EXPECT_TRUE(parsesTo("000G8-40R4P-0M30D-E2094-I85GP-R38EP-lW8LW-24GKN", keyOf(counting)));
}

// Only the exact form is a recovery key: everything else is a passphrase.
TEST(CryptoRecoveryKey, TextsNotOfTheFormArePassphrases) {
  const std::string good = "00005-0000A-0000F-0000M-0000H-0000Y-0000V-0000D";
  auto edited = [&good](std::size_t at, std::string_view with) {
    std::string text = good;
    text.replace(at, with.size(), with);
    return text;
  };
  const std::string notKeys[] = {
      "",
      "correct horse battery staple",
      "Tr0ub4dor&3",
      "000050000A0000F0000M0000H0000Y0000V0000D",  // 40 in a row
      good.substr(0, 41),                          // seven groups
      good + "-00000",                             // nine groups
      good.substr(1) + "0",                        // groups of five out of place
      edited(6, "-"),                              // a double separator
      edited(5, "_"),                              // another separator
      edited(5, "\t"),                             // a tab
      edited(5, "\n"),                             // a line feed
      edited(3, "!"),                              // punctuation in a group
      edited(3, "\xC3\xA9"),                       // UTF-8 in a group
  };
  for (const std::string& text : notKeys) EXPECT_EQ(wrongGroupOf(text), -1) << text;
  ASSERT_EQ(wrongGroupOf(good), 0);
}

TEST(CryptoRecoveryKey, AWrongGroupIsNamedInOneLine) {
  EXPECT_EQ(wrongGroupMessage(3), "chave de recuperacao: o grupo 3 esta errado");
}

}  // namespace
}  // namespace vault_crypto
