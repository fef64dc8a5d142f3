// The sealing pipeline of an encrypted import: every file is sealed, bound
// to its name, into exactly the place kept for it, whatever the order in
// which the workers get to the files; the CRC-32 it reports is that of the
// bytes it wrote; and a file that cannot be read fails at its own turn.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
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

TEST(SealingPipeline, EveryFileIsSealedIntoItsOwnPlace) {
  ScratchDir dir;
  const vault_crypto::VaultKey key = randomKey();
  // Sizes around the chunk and the piece a file is read in, an empty one.
  const std::size_t sizes[] = {0, 1, 65536, 65537, 262144, 700000, 3 << 20, 17, 262145};
  std::mt19937 random(5);
  std::vector<std::string> contents;
  std::vector<FileToSeal> files;
  std::vector<char> buffer(64 << 10);
  std::uint64_t offset = 7;  // the places need not start at 0, and a gap between each keeps them apart
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    std::string bytes(sizes[i], '\0');
    for (char& byte : bytes) byte = static_cast<char>(random());
    const std::string name = "kyber_" + std::to_string(i) + ".prv";
    writeFile(name, bytes);
    files.push_back({name, name, readSource(name, buffer, {}), offset});
    offset += vault_crypto::sealedSize(bytes.size()) + 3;
    contents.push_back(std::move(bytes));
  }
  std::string vault(offset, '#');
  std::vector<std::uint32_t> reported;
  {
    SealingPipeline sealing(key, files, [&](std::uint64_t at, std::string_view bytes) {
      ASSERT_LE(at + bytes.size(), vault.size());
      std::copy(bytes.begin(), bytes.end(), vault.data() + at);  // places do not overlap: no lock needed
    });
    for (std::size_t i = 0; i < files.size(); ++i) reported.push_back(sealing.wait(i));
  }
  for (std::size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].name);
    const std::string sealed = vault.substr(files[i].offset, vault_crypto::sealedSize(contents[i].size()));
    EXPECT_EQ(reported[i], computeCrc32(sealed));
    vault_crypto::Opener opener(key, sealed.size(), files[i].name);
    std::vector<char> plain;
    EXPECT_EQ(opener.push(std::span<const char>(sealed.data(), sealed.size()), plain), vault_crypto::OpenStatus::Ok);
    EXPECT_EQ(opener.finish(), vault_crypto::OpenStatus::Ok);
    EXPECT_TRUE(std::string(plain.begin(), plain.end()) == contents[i]);
    EXPECT_EQ(vault.substr(files[i].offset + sealed.size(), 3), "###") << "written past its place";
  }
}

TEST(SealingPipeline, AFileThatCannotBeReadFailsAtItsOwnTurn) {
  ScratchDir dir;
  const vault_crypto::VaultKey key = randomKey();
  std::vector<char> buffer(64 << 10);
  std::vector<FileToSeal> files;
  for (const char* name : {"a.prv", "b.prv", "c.prv"}) {
    writeFile(name, name);
    files.push_back({name, name, readSource(name, buffer, {}), files.size() * 1000});
  }
  std::filesystem::remove("b.prv");
  std::string vault(3000, '#');
  SealingPipeline sealing(key, files,
                          [&](std::uint64_t at, std::string_view bytes) { std::copy(bytes.begin(), bytes.end(), vault.data() + at); });
  EXPECT_NO_THROW(sealing.wait(0));
  try {
    sealing.wait(1);
    ADD_FAILURE() << "b.prv was sealed";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Erro ao abrir b.prv");
  }
  EXPECT_NO_THROW(sealing.wait(2));
}

}  // namespace
