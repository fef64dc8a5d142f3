#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "crypto/key_derivation.hpp"

namespace vault_crypto {
namespace {

// The cheapest costs a vault may carry keep these tests quick.
KdfParams cheapParams() { return newKdfParams(kMinOpsLimit, kMinMemLimit); }

TEST(CryptoKey, TheSamePassphraseAndParametersGiveTheSameKeyAndNothingElseDoes) {
  const KdfParams params = cheapParams();
  const SecureBuffer passphrase = SecureBuffer::copyOf("correct horse");
  const VaultKey key = deriveVaultKey(passphrase, params);
  EXPECT_TRUE(key.bytes().sameContents(deriveVaultKey(SecureBuffer::copyOf("correct horse"), params).bytes()));

  KdfParams otherSalt = params;
  otherSalt.salt[0] ^= 1;
  KdfParams otherCost = params;
  otherCost.opsLimit += 1;
  EXPECT_FALSE(key.bytes().sameContents(deriveVaultKey(passphrase, otherSalt).bytes()));
  EXPECT_FALSE(key.bytes().sameContents(deriveVaultKey(passphrase, otherCost).bytes()));
  EXPECT_FALSE(key.bytes().sameContents(deriveVaultKey(SecureBuffer::copyOf("correct horsf"), params).bytes()));
  EXPECT_NE(cheapParams().salt, params.salt);  // a fresh salt every time
}

TEST(CryptoKey, TheCheckValueTellsAWrongPassphraseBeforeAnyDataIsOpened) {
  const KdfParams params = cheapParams();
  const VaultKey right = deriveVaultKey(SecureBuffer::copyOf("s3cret"), params);
  const CheckValue stored = computeCheckValue(right);
  EXPECT_TRUE(checkValueMatches(deriveVaultKey(SecureBuffer::copyOf("s3cret"), params), stored));
  EXPECT_FALSE(checkValueMatches(deriveVaultKey(SecureBuffer::copyOf("s3cret "), params), stored));
  EXPECT_FALSE(checkValueMatches(deriveVaultKey(SecureBuffer::copyOf("S3cret"), params), stored));

  // A wrong passphrase leaves the stored line intact: it decodes, and only
  // the comparison fails; damage is caught by the decoding instead.
  const std::string line = encodeKeyCheck(params, stored);
  const auto decoded = decodeKeyCheck(line, params);
  ASSERT_TRUE(decoded);
  EXPECT_FALSE(checkValueMatches(deriveVaultKey(SecureBuffer::copyOf("wrong"), params), *decoded));
  // The check value is not the key, nor a piece of it.
  const auto key = right.bytes().bytes();
  EXPECT_FALSE(std::equal(stored.begin(), stored.end(), key.begin()));
  EXPECT_FALSE(std::equal(stored.begin(), stored.end(), key.end() - kCheckValueBytes));
}

TEST(CryptoKey, DataSealedUnderOnePassphraseDoesNotOpenUnderAnother) {
  const KdfParams params = cheapParams();
  const VaultKey right = deriveVaultKey(SecureBuffer::copyOf("one"), params);
  const VaultKey wrong = deriveVaultKey(SecureBuffer::copyOf("two"), params);
  Sealer sealer(right);
  std::vector<char> sealed;
  const std::string plain = "-----BEGIN PRIVATE KEY-----";
  sealer.push(plain, sealed);
  sealer.finish(sealed);
  std::vector<char> opened;
  Opener withWrong(wrong, sealed.size());
  EXPECT_EQ(withWrong.push(sealed, opened), OpenStatus::Damaged);
  Opener withRight(right, sealed.size());
  EXPECT_EQ(withRight.push(sealed, opened), OpenStatus::Ok);
  EXPECT_EQ(withRight.finish(), OpenStatus::Ok);
  EXPECT_EQ(std::string(opened.begin(), opened.end()), plain);
}

TEST(CryptoKey, CostsOutsideTheAllowedRangeAreRefusedBeforeAnyWork) {
  constexpr std::uint64_t kHuge = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t ops;
    std::uint64_t mem;
    KdfParamsProblem expected;
  };
  const Case cases[] = {
      {0, kMinMemLimit, KdfParamsProblem::OpsLimitTooLow},
      {kMinOpsLimit - 1, kMinMemLimit, KdfParamsProblem::OpsLimitTooLow},
      {kMaxOpsLimit + 1, kMinMemLimit, KdfParamsProblem::OpsLimitTooHigh},
      {kHuge, kMinMemLimit, KdfParamsProblem::OpsLimitTooHigh},
      {kMinOpsLimit, 0, KdfParamsProblem::MemLimitTooLow},
      {kMinOpsLimit, kMinMemLimit - 1, KdfParamsProblem::MemLimitTooLow},
      {kMinOpsLimit, kMaxMemLimit + 1, KdfParamsProblem::MemLimitTooHigh},
      {kMinOpsLimit, kHuge, KdfParamsProblem::MemLimitTooHigh},
      {kMinOpsLimit, kMinMemLimit, KdfParamsProblem::None},
      {kMaxOpsLimit, kMaxMemLimit, KdfParamsProblem::None},
      {kDefaultOpsLimit, kDefaultMemLimit, KdfParamsProblem::None},
  };
  for (const Case& c : cases) {
    KdfParams params;
    params.opsLimit = c.ops;
    params.memLimit = c.mem;
    EXPECT_EQ(checkKdfParams(params), c.expected) << c.ops << " passes, " << c.mem << " bytes";
    if (c.expected != KdfParamsProblem::None) {
      EXPECT_THROW(deriveVaultKey(SecureBuffer::copyOf("pw"), params), std::invalid_argument);
      EXPECT_THROW(newKdfParams(c.ops, c.mem), std::invalid_argument);
    }
  }
}

}  // namespace
}  // namespace vault_crypto
