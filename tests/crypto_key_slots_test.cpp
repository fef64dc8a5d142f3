#include <gtest/gtest.h>
#include <sodium.h>

#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "crypto/header_values.hpp"
#include "crypto/key_derivation.hpp"
#include "crypto/key_slots.hpp"
#include "crypto/recovery_key.hpp"

namespace vault_crypto {
namespace {

// The cheapest costs a vault may carry keep these tests quick.
KdfParams cheapParams() { return newKdfParams(kMinOpsLimit, kMinMemLimit); }

SecureBuffer randomWrappingKey() { return SecureBuffer::copyOf(newRandomVaultKey().bytes().bytes()); }

// What a caller binds a line to: the derivation's lines and the line's name.
std::string bindingOf(const KdfParams& params, std::string_view line) {
  return "kdf=argon2id\nkdf_salt=" + encodeSalt(params.salt) + "\nkdf_opslimit=" + encodeDecimal(params.opsLimit) +
         "\nkdf_memlimit=" + encodeDecimal(params.memLimit) + "\n" + std::string(line);
}

// The text with its digest made anew for `boundTo`, as anyone can: the
// digest has no key, so only the cipher's binding stops a moved line.
std::string redigested(const std::string& text, std::string_view boundTo) {
  std::vector<unsigned char> sealed((text.size() - 32) / 2);
  EXPECT_TRUE(decodeBinary(std::string_view(text).substr(0, text.size() - 32), sealed));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, 16);
  const std::string_view label = "keyhold sealed line 1";
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(label.data()), label.size());
  std::array<unsigned char, 8> length{};
  for (std::size_t i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(boundTo.size() >> (8 * i));
  crypto_generichash_update(&state, length.data(), length.size());
  crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(boundTo.data()), boundTo.size());
  crypto_generichash_update(&state, sealed.data(), sealed.size());
  std::array<unsigned char, 16> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return text.substr(0, text.size() - 32) + encodeBinary(digest);
}

bool opensTo(const std::optional<VaultKey>& opened, const VaultKey& expected) {
  return opened && opened->bytes().sameContents(expected.bytes());
}

TEST(CryptoKeySlots, AWrappedVaultKeyOpensUnderItsWrappingKeyAndBinding) {
  const SecureBuffer wrappingKey = randomWrappingKey();
  const VaultKey key = newRandomVaultKey();
  const std::string slot = wrapVaultKey(wrappingKey, key, "vault A");
  EXPECT_EQ(slot.size(), 2 * (24 + 32 + 16) + 32);
  EXPECT_EQ(slot.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_TRUE(sealedTextIntact(slot, "vault A"));
  EXPECT_TRUE(opensTo(unwrapVaultKey(wrappingKey, slot, "vault A"), key));
  EXPECT_NE(wrapVaultKey(wrappingKey, key, "vault A"), slot);  // a fresh nonce every time
  EXPECT_FALSE(newRandomVaultKey().bytes().sameContents(key.bytes()));
}

TEST(CryptoKeySlots, AWrongKeyOpensNothingAndDamageIsToldApartFromIt) {
  const SecureBuffer wrappingKey = randomWrappingKey();
  const VaultKey key = newRandomVaultKey();
  const std::string slot = wrapVaultKey(wrappingKey, key, "vault A");

  // A wrong key: the line is intact, only the key fails.
  EXPECT_FALSE(unwrapVaultKey(randomWrappingKey(), slot, "vault A"));
  EXPECT_TRUE(sealedTextIntact(slot, "vault A"));
  const std::string forged = wrapVaultKey(randomWrappingKey(), newRandomVaultKey(), "vault A");
  EXPECT_TRUE(sealedTextIntact(forged, "vault A"));
  EXPECT_FALSE(unwrapVaultKey(wrappingKey, forged, "vault A"));

  // Any digit changed, a slot bound elsewhere, or a malformed text: damage.
  for (std::size_t at = 0; at < slot.size(); ++at) {
    std::string changed = slot;
    changed[at] = changed[at] == '0' ? '1' : '0';
    ASSERT_FALSE(unwrapVaultKey(wrappingKey, changed, "vault A")) << at;
    ASSERT_FALSE(sealedTextIntact(changed, "vault A")) << at;
  }
  const std::string malformed[] = {"",
                                   slot.substr(1),
                                   slot.substr(2),
                                   slot + "00",
                                   slot.substr(0, 40) + "A" + slot.substr(41),
                                   slot.substr(0, 40) + " " + slot.substr(41)};
  for (const std::string& text : malformed) {
    EXPECT_FALSE(unwrapVaultKey(wrappingKey, text, "vault A")) << text;
    EXPECT_FALSE(sealedTextIntact(text, "vault A")) << text;
  }
  EXPECT_FALSE(unwrapVaultKey(wrappingKey, slot, "vault B"));
  EXPECT_FALSE(unwrapVaultKey(wrappingKey, slot, ""));
  EXPECT_FALSE(sealedTextIntact(slot, "vault B"));
}

TEST(CryptoKeySlots, ALineMovedToAnotherVaultOrLineDoesNotOpenEvenWithItsDigestRemade) {
  const SecureBuffer wrappingKey = randomWrappingKey();
  const std::string slot = wrapVaultKey(wrappingKey, newRandomVaultKey(), "vault A");
  ASSERT_EQ(redigested(slot, "vault A"), slot);
  const std::string moved = redigested(slot, "vault B");
  EXPECT_TRUE(sealedTextIntact(moved, "vault B"));
  EXPECT_FALSE(unwrapVaultKey(wrappingKey, moved, "vault B"));

  const VaultKey key = newRandomVaultKey();
  const std::string sealed = redigested(sealForKey(key, randomWrappingKey(), "recovery_public"), "key_slot_recovery");
  EXPECT_TRUE(sealedTextIntact(sealed, "key_slot_recovery"));
  EXPECT_FALSE(openWithKey(key, sealed, "key_slot_recovery"));
}

TEST(CryptoKeySlots, ASecretSealedUnderTheVaultKeyOpensOnlyUnderIt) {
  const VaultKey key = newRandomVaultKey();
  const SecureBuffer secret = randomWrappingKey();
  const std::string sealed = sealForKey(key, secret, "recovery_public");
  const auto opened = openWithKey(key, sealed, "recovery_public");
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->sameContents(secret));
  EXPECT_FALSE(openWithKey(newRandomVaultKey(), sealed, "recovery_public"));
  EXPECT_FALSE(openWithKey(key, sealed, "key_slot_recovery"));
  // Sealed under a subkey, not the vault key itself, and not as a slot.
  const SecureBuffer vaultKeyAsWrappingKey = SecureBuffer::copyOf(key.bytes().bytes());
  EXPECT_FALSE(unwrapVaultKey(vaultKeyAsWrappingKey, sealed, "recovery_public"));
}

TEST(CryptoKeySlots, WrappingKeysComeFromTheirSecretAndNothingElse) {
  const KdfParams params = cheapParams();
  const SecureBuffer fromPassphrase = passphraseWrappingKey(SecureBuffer::copyOf("s3cret"), params);
  EXPECT_EQ(fromPassphrase.size(), kWrappingKeyBytes);
  EXPECT_TRUE(passphraseWrappingKey(SecureBuffer::copyOf("s3cret"), params).sameContents(fromPassphrase));
  EXPECT_FALSE(passphraseWrappingKey(SecureBuffer::copyOf("s3cret "), params).sameContents(fromPassphrase));
  // Never the key an older vault derives from the same passphrase and salt.
  EXPECT_FALSE(deriveVaultKey(SecureBuffer::copyOf("s3cret"), params).bytes().sameContents(fromPassphrase));
  KdfParams refused = params;
  refused.opsLimit = kMinOpsLimit - 1;
  EXPECT_THROW(passphraseWrappingKey(SecureBuffer::copyOf("s3cret"), refused), std::invalid_argument);

  const RecoveryKey recovery = generateRecoveryKey();
  const RecoveryKeyPair pair = recoveryKeyPair(recovery);
  EXPECT_EQ(recoveryKeyPair(RecoveryKey(SecureBuffer::copyOf(recovery.bytes().bytes()))).publicKey, pair.publicKey);
  EXPECT_NE(recoveryKeyPair(generateRecoveryKey()).publicKey, pair.publicKey);
}

// A vault with a passphrase and a recovery key gets a new passphrase, which
// brings a new vault key; the recovery key, never asked for, still opens
// it, and the old passphrase does not. Whoever kept the old vault key (an
// old copy and the old passphrase) learns nothing from the old lines that
// opens the new key. Then a new recovery key revokes the first.
TEST(CryptoKeySlots, TheRecoveryKeyOutlivesANewPassphraseAndANewOneRevokesIt) {
  const KdfParams params1 = cheapParams();
  const VaultKey key1 = newRandomVaultKey();
  const std::string passSlot1 = wrapVaultKey(passphraseWrappingKey(SecureBuffer::copyOf("old pass"), params1), key1,
                                             bindingOf(params1, "key_slot_passphrase"));
  const RecoveryKey recovery = generateRecoveryKey();
  const SecureBuffer written = formatRecoveryKey(recovery);
  const std::string public1Binding = bindingOf(params1, "recovery_public");
  const RecoveryLines lines1 = recoveryLinesFor(recovery, key1, public1Binding, bindingOf(params1, "key_slot_recovery"));

  // The text written down opens the vault.
  ParsedRecovery typed = parseRecoveryKey(written.text());
  ASSERT_EQ(typed.kind, ParsedRecovery::Kind::Key);
  EXPECT_TRUE(opensTo(openRecoverySlot(*typed.key, lines1.slot, bindingOf(params1, "key_slot_recovery")), key1));

  // The new passphrase: the old one opens the old key, which carries the recovery lines over.
  const auto opened = unwrapVaultKey(passphraseWrappingKey(SecureBuffer::copyOf("old pass"), params1), passSlot1,
                                     bindingOf(params1, "key_slot_passphrase"));
  ASSERT_TRUE(opensTo(opened, key1));
  const KdfParams params2 = cheapParams();
  const VaultKey key2 = newRandomVaultKey();
  const std::string passSlot2 = wrapVaultKey(passphraseWrappingKey(SecureBuffer::copyOf("new pass"), params2), key2,
                                             bindingOf(params2, "key_slot_passphrase"));
  const std::string slot2Binding = bindingOf(params2, "key_slot_recovery");
  const std::string public2Binding = bindingOf(params2, "recovery_public");
  EXPECT_FALSE(carryRecoveryLines(key2, lines1.publicKey, public1Binding, key2, public2Binding, slot2Binding));
  const auto lines2 = carryRecoveryLines(*opened, lines1.publicKey, public1Binding, key2, public2Binding, slot2Binding);
  ASSERT_TRUE(lines2);

  EXPECT_TRUE(opensTo(openRecoverySlot(*typed.key, lines2->slot, slot2Binding), key2));
  EXPECT_FALSE(key1.bytes().sameContents(key2.bytes()));
  const std::string pass2Binding = bindingOf(params2, "key_slot_passphrase");
  EXPECT_TRUE(opensTo(
      unwrapVaultKey(passphraseWrappingKey(SecureBuffer::copyOf("new pass"), params2), passSlot2, pass2Binding), key2));
  EXPECT_FALSE(
      unwrapVaultKey(passphraseWrappingKey(SecureBuffer::copyOf("old pass"), params2), passSlot2, pass2Binding));
  // What the old key opens of the old lines is the public key alone.
  const auto oldSecret = openWithKey(key1, lines1.publicKey, public1Binding);
  ASSERT_TRUE(oldSecret);
  EXPECT_EQ(oldSecret->size(), 32U);
  EXPECT_TRUE(oldSecret->sameContents(SecureBuffer::copyOf(recoveryKeyPair(recovery).publicKey)));
  // The recovery lines of the old vault are bound to its lines, not the new ones.
  EXPECT_FALSE(sealedTextIntact(lines1.slot, slot2Binding));
  EXPECT_FALSE(openRecoverySlot(recovery, lines1.slot, slot2Binding));
  EXPECT_FALSE(openRecoverySlot(recovery, lines2->slot, bindingOf(params2, "key_slot_passphrase")));

  // A new recovery key replaces both lines: the first no longer opens anything.
  const RecoveryKey second = generateRecoveryKey();
  const RecoveryLines lines3 = recoveryLinesFor(second, key2, public2Binding, slot2Binding);
  EXPECT_FALSE(openRecoverySlot(recovery, lines3.slot, slot2Binding));
  EXPECT_TRUE(opensTo(openRecoverySlot(second, lines3.slot, slot2Binding), key2));
  // A slot changed anywhere is damage, never a key.
  for (std::size_t at = 0; at < lines3.slot.size(); at += 7) {
    std::string changed = lines3.slot;
    changed[at] = changed[at] == '0' ? '1' : '0';
    ASSERT_FALSE(openRecoverySlot(second, changed, slot2Binding)) << at;
  }
}

}  // namespace
}  // namespace vault_crypto
