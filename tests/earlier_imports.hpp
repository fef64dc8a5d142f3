#pragma once
// Imports as earlier versions wrote them into an encrypted vault, for the
// tests that check such vaults still open: no authenticator, and the entry
// sealed bound to its name (kCipherName) or to nothing (kUnboundCipherName).

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "ops/vault_encryption.hpp"
#include "vault/crc32.hpp"
#include "vault/vault_source.hpp"
#include "vault/vault_writer.hpp"

namespace testing_support {

// Appends one such import holding `name` to vault.khv, whose passphrase is
// the first line of `passphraseFile`.
inline void appendEarlierImport(const std::string& passphraseFile, const std::string& datetime,
                                const std::string& name, const std::string& bytes, std::string_view cipher) {
  std::optional<VaultFile> file = VaultFile::open("vault.khv");
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = passphraseFile;
  const vault_crypto::VaultKey key = unlockVault(readVaultKeyLines(*file).value(), passphrases);
  vault_crypto::Sealer sealer(key, cipher == vault_crypto::kCipherName ? std::string_view(name) : std::string_view());
  std::vector<char> sealed;
  sealer.push(std::span<const char>(bytes.data(), bytes.size()), sealed);
  sealer.finish(sealed);
  const std::string stored(sealed.begin(), sealed.end());
  std::error_code error;
  std::optional<VaultAppender> vault = VaultAppender::prepare("vault.khv", error);
  if (!vault || vault->lock()) throw std::runtime_error("cannot append to vault.khv");
  vault->beginImport(datetime, "old");
  vault->beginEntry(EntryHeader{name, stored.size(), computeCrc32(stored), {}, std::string(cipher), bytes.size()});
  vault->appendData(stored);
  vault->endEntry();
  vault->endImport();
  vault->commit();
}

}  // namespace testing_support
