/*
 * Tests the text forms of the vault header's values: salts and key-check lines as lower-case hex,
 * KDF costs as plain decimal, and the KDF name. Each decoder returns an empty result for anything
 * its encoder would not produce, including case changes, separators, stray whitespace or carriage
 * returns, and embedded NUL bytes. The key-check line is decoded against the KdfParams, so a
 * change to the salt, to either cost or to any digit of the line makes decoding fail. Well-formed
 * but out-of-range costs are left to checkKdfParams.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "crypto/header_values.hpp"

namespace vault_crypto {
namespace {

TEST(CryptoHeaderValues, BinaryValuesRoundTripAsLowerCaseHex) {
  const KdfParams params = newKdfParams();
  const std::string salt = encodeSalt(params.salt);
  EXPECT_EQ(salt.size(), 2 * kSaltBytes);
  EXPECT_EQ(salt.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(decodeSalt(salt), params.salt);

  CheckValue check{};
  // Bytes 0xf0 + i give a recognisable pattern; the first 32 digits of the 64-digit line must be
  // those bytes in lower-case hex.
  for (std::size_t i = 0; i < check.size(); ++i) check[i] = static_cast<unsigned char>(0xf0 + i);
  const std::string keyCheck = encodeKeyCheck(params, check);
  EXPECT_EQ(keyCheck.size(), 64u);
  EXPECT_EQ(keyCheck.substr(0, 32), "f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
  EXPECT_EQ(decodeKeyCheck(keyCheck, params), check);

  // Decoding the name, the salt and both costs from their own encodings must rebuild exactly the
  // params that made them.
  const auto decoded =
      decodeKdfParams(kKdfName, salt, encodeDecimal(params.opsLimit), encodeDecimal(params.memLimit));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, params);
}

TEST(CryptoHeaderValues, MalformedBinaryValuesAreRefused) {
  const std::string good = "00112233445566778899aabbccddeeff";
  ASSERT_TRUE(decodeSalt(good));
  const std::string bad[] = {
      "",
      good.substr(1),                         // odd length
      good.substr(2),                         // a byte short
      good + "00",                            // a byte long
      "00112233445566778899AABBCCDDEEFF",     // upper case
      "00112233445566778899aabbccddeefg",     // not hex
      "00:11:22:33:44:55:66:77:88:99:aa:bb",  // separators
      " 0112233445566778899aabbccddeeff",
      "00112233445566778899aabbccddeef\r",    // a carriage return kept from the line
      std::string("00112233445566778899aabbccddee\0f", 32),
  };
  for (const std::string& value : bad) EXPECT_FALSE(decodeSalt(value)) << value;

  const KdfParams params = newKdfParams();
  const std::string keyCheck = encodeKeyCheck(params, CheckValue{});
  ASSERT_TRUE(decodeKeyCheck(keyCheck, params));
  std::string upper = keyCheck;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& value : {std::string(), keyCheck.substr(0, 32), keyCheck.substr(1), keyCheck + "0",
                                   keyCheck + "\r", upper})
    EXPECT_FALSE(decodeKeyCheck(value, params)) << value;
}

// Any change to the salt, the costs or the key check line itself shows as
// damage, so it is never reported as a wrong passphrase.
TEST(CryptoHeaderValues, TheKeyCheckLineCatchesDamageToAnyOfTheVaultsLines) {
  const KdfParams params = newKdfParams();
  CheckValue check{};
  for (std::size_t i = 0; i < check.size(); ++i) check[i] = static_cast<unsigned char>(i * 37);
  const std::string keyCheck = encodeKeyCheck(params, check);
  for (std::size_t at = 0; at < keyCheck.size(); ++at) {
    std::string damaged = keyCheck;
    // Swapping 0 and 1 always changes the digit, and every position of the line is tried.
    damaged[at] = damaged[at] == '0' ? '1' : '0';
    EXPECT_FALSE(decodeKeyCheck(damaged, params)) << "digit " << at;
  }
  for (std::size_t at = 0; at < kSaltBytes; ++at) {
    KdfParams damaged = params;
    // One salt bit is flipped per byte; the unchanged line must then no longer decode.
    damaged.salt[at] ^= 0x04;
    EXPECT_FALSE(decodeKeyCheck(keyCheck, damaged)) << "salt byte " << at;
  }
  KdfParams moreOps = params;
  moreOps.opsLimit += 1;
  KdfParams lessMem = params;
  lessMem.memLimit -= 1024;
  EXPECT_FALSE(decodeKeyCheck(keyCheck, moreOps));
  EXPECT_FALSE(decodeKeyCheck(keyCheck, lessMem));
}

TEST(CryptoHeaderValues, NumbersAreDigitsOnlyAndFitIn64Bits) {
  EXPECT_EQ(decodeDecimal("0"), 0u);
  EXPECT_EQ(decodeDecimal("67108864"), 67108864u);
  EXPECT_EQ(decodeDecimal("18446744073709551615"), 18446744073709551615u);
  EXPECT_EQ(encodeDecimal(18446744073709551615u), "18446744073709551615");
  // Only plain digits fit: no sign, whitespace, carriage return, prefix, exponent or grouping. A
  // leading zero is refused, so 007 fails while 0 itself is allowed, and anything one past 64 bits
  // fails.
  for (const char* bad : {"", "18446744073709551616", "99999999999999999999999", "007", "+1", "-1", " 1", "1 ", "1\r",
                          "0x10", "1e6", "1,000"})
    EXPECT_FALSE(decodeDecimal(bad)) << bad;
}

TEST(CryptoHeaderValues, TheDerivationLinesMustNameArgon2idAndBeWellFormed) {
  const std::string salt(2 * kSaltBytes, 'a');
  EXPECT_TRUE(decodeKdfParams("argon2id", salt, "2", "67108864"));
  EXPECT_FALSE(decodeKdfParams("argon2i", salt, "2", "67108864"));
  // The KDF name must match exactly, including case.
  EXPECT_FALSE(decodeKdfParams("Argon2id", salt, "2", "67108864"));
  EXPECT_FALSE(decodeKdfParams("argon2id", salt.substr(2), "2", "67108864"));
  EXPECT_FALSE(decodeKdfParams("argon2id", salt, "two", "67108864"));
  EXPECT_FALSE(decodeKdfParams("argon2id", salt, "2", "64M"));
  // Well-formed but hostile costs are decoded, then refused by the range check.
  const auto hostile = decodeKdfParams("argon2id", salt, "2", "18446744073709551615");
  ASSERT_TRUE(hostile);
  EXPECT_EQ(checkKdfParams(*hostile), KdfParamsProblem::MemLimitTooHigh);
}

}  // namespace
}  // namespace vault_crypto
