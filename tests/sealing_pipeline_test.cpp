// The sealing pipeline of an encrypted import: every file's sealed bytes come
// out whole and in order, bound to the file's name, however far the workers
// run ahead of a slow writer, and no more than the allowances wait at once.
#include <gtest/gtest.h>
#include <sodium.h>

#include <chrono>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/sodium_init.hpp"
#include "ops/sealing_pipeline.hpp"
#include "test_support.hpp"
#include "vault/crc32.hpp"

using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

vault_crypto::VaultKey randomKey() {
  vault_crypto::ensureSodium();
  vault_crypto::SecureBuffer bytes(vault_crypto::kVaultKeyBytes);
  randombytes_buf(bytes.data(), bytes.size());
  return vault_crypto::VaultKey(std::move(bytes));
}

TEST(SealingPipeline, EveryFileComesOutWholeAndInOrderWithinTheAllowances) {
  ScratchDir dir;
  const vault_crypto::VaultKey key = randomKey();
  // More than the allowances hold, in files of several pieces each.
  std::mt19937 random(5);
  std::vector<std::string> contents;
  std::vector<FileToSeal> files;
  std::vector<char> buffer(64 << 10);
  for (int i = 0; i < 12; ++i) {
    std::string bytes(3 << 20, '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    const std::string name = "kyber_" + std::to_string(i) + ".prv";
    writeFile(name, bytes);
    files.push_back({name, name, readSource(name, buffer, {})});
    contents.push_back(std::move(bytes));
  }

  SealingPipeline pipeline(key, files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    vault_crypto::Opener opener(key, vault_crypto::sealedSize(contents[i].size()), files[i].name);
    std::vector<char> plain;
    bool first = true;
    std::uint32_t crc = 0;
    const std::uint32_t reported = pipeline.take(i, [&](std::string_view piece) {
      // A slow writer at the start: the workers run ahead meanwhile.
      if (i == 0 && first) std::this_thread::sleep_for(std::chrono::milliseconds(300));
      first = false;
      crc = updateCrc32(crc, piece.data(), piece.size());
      EXPECT_EQ(opener.push(std::span<const char>(piece.data(), piece.size()), plain), vault_crypto::OpenStatus::Ok);
    });
    EXPECT_EQ(reported, crc);
    EXPECT_EQ(opener.finish(), vault_crypto::OpenStatus::Ok);
    EXPECT_TRUE(std::string(plain.begin(), plain.end()) == contents[i]);
  }
  // At most the allowances, and a piece (what one read of a file seals to) besides.
  const std::size_t piece = vault_crypto::sealedSize(320 << 10);
  EXPECT_LE(pipeline.peakHeldBytes(), SealingPipeline::kAheadBytes + SealingPipeline::kCurrentFileBytes + piece);
  if (std::thread::hardware_concurrency() >= 2) {  // a second worker seals the next files meanwhile
    EXPECT_GE(pipeline.peakHeldBytes(), SealingPipeline::kAheadBytes / 2) << "the workers did not run ahead";
  }
}

}  // namespace
