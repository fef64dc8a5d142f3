// Encrypted vaults end to end with the built binary: the passphrase from a
// file (as scripts give it), contents sealed at rest, metadata readable
// without it, and nothing written for a wrong passphrase or damaged data.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "faulty_file_system.hpp"
#include "ops/directory_import.hpp"
#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "ops/vault_encryption.hpp"
#include "vault/vault_writer.hpp"
#include "earlier_imports.hpp"
#include "test_support.hpp"
#include "vault/crc32.hpp"
#include "vault/entry_data.hpp"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

const std::string kPassphrase = "correct horse battery staple";

// keyhold with the passphrase read from `file` (empty: no passphrase source
// at all, and no controlling terminal either).
RunResult keyhold(const std::vector<std::string>& args, const std::string& file = "pass") {
  std::vector<std::string> argv = {"env", "-u", "KEYHOLD_PASSPHRASE_FILE"};
  if (!file.empty()) argv.push_back("KEYHOLD_PASSPHRASE_FILE=" + (fs::current_path() / file).string());
  argv.insert(argv.end(), {"setsid", "-w", testing_support::keyholdBinary()});
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv);
}

std::string randomKey(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  return bytes;
}

// An encrypted vault holding keys/: a large private key (several chunks),
// a small one and an empty file.
class EncryptedVault : public testing::Test {
 protected:
  void SetUp() override {
    writeFile("pass", kPassphrase + "\n");
    writeFile("wrong", "not the passphrase\n");
    fs::create_directory("keys");
    writeFile("keys/kyber_client.prv", randomKey(200000, 1));
    writeFile("keys/dilithium.pub", randomKey(2592, 2));
    writeFile("keys/empty.pub", "");
    const auto init = keyhold({"init", "--encrypt"});
    ASSERT_EQ(init.status, 0) << init.err;
    const auto add = keyhold({"add", "keys"});
    ASSERT_EQ(add.status, 0) << add.err;
  }
  ScratchDir dir_;
};

TEST_F(EncryptedVault, KeysComeBackWhileTheVaultHoldsNoneOfTheirBytes) {
  const std::string vault = readFile("vault.khv");
  for (const char* name : {"kyber_client.prv", "dilithium.pub"}) {
    SCOPED_TRACE(name);
    const std::string key = readFile(std::string("keys/") + name);
    for (std::size_t at = 0; at + 16 <= key.size(); at += 7)
      ASSERT_EQ(vault.find(key.substr(at, 16)), std::string::npos) << "plaintext at " << at;
    EXPECT_EQ(keyhold({"cat", name}).out, key);
    const auto extract = keyhold({"extract", name});
    EXPECT_EQ(extract.status, 0) << extract.err;
    EXPECT_EQ(extract.out, "[Keyhold] Extraido para restore/" + std::string(name) + " (" +
                               std::to_string(key.size()) + " bytes)\n");
    EXPECT_EQ(readFile(std::string("restore/") + name), key);
  }
  const auto restore = keyhold({"restore", "1", "out"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(readFile("out/empty.pub"), "");
  EXPECT_EQ(readFile("out/kyber_client.prv"), readFile("keys/kyber_client.prv"));
  EXPECT_EQ(vault.find(kPassphrase), std::string::npos);
}

TEST_F(EncryptedVault, MetadataNeedsNoPassphrase) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list"}, {"files"}, {"verify"}}) {
    const auto run = keyhold(args, "");
    EXPECT_EQ(run.status, 0) << args[0] << ": " << run.err;
    EXPECT_EQ(run.err, "") << args[0];
  }
  EXPECT_THAT(keyhold({"files"}, "").out, HasSubstr("kyber_client.prv"));
}

TEST_F(EncryptedVault, AWrongPassphraseWritesNothingAnywhere) {
  const std::string before = readFile("vault.khv");
  fs::create_directory("more");
  writeFile("more/kyber.pub", "k");
  const std::vector<std::vector<std::string>> commands = {
      {"add", "more"}, {"extract", "kyber_client.prv"}, {"cat", "kyber_client.prv"}, {"restore", "1"}};
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const auto run = keyhold(args, "wrong");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Erro: Senha incorreta para vault.khv.\n");
    EXPECT_FALSE(fs::exists("restore"));
    EXPECT_EQ(readFile("vault.khv"), before);
  }
}

TEST_F(EncryptedVault, NoPassphraseSourceFailsAtOnce) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"cat", "dilithium.pub"}, {"add", "keys"}}) {
    SCOPED_TRACE(args[0]);
    // No file and no terminal: an error at once, never a wait for input.
    std::vector<std::string> argv = {"timeout", "20", "env", "-u", "KEYHOLD_PASSPHRASE_FILE", "setsid", "-w",
                                     testing_support::keyholdBinary()};
    argv.insert(argv.end(), args.begin(), args.end());
    const auto run = runProgram(argv);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Erro: sem senha: nao ha terminal onde pedi-la, e KEYHOLD_PASSPHRASE_FILE nao esta definida\n");
    EXPECT_EQ(run.out, "");
  }
  // A passphrase file that gives none: said in the command line's language.
  writeFile("empty-pass", "\n");
  const struct {
    std::string file;
    std::string err;
  } files[] = {
      {"empty-pass", "Erro: a senha esta vazia\n"},
      {"no-such-file", "Erro: nao foi possivel abrir o arquivo de senha no-such-file: No such file or directory\n"},
  };
  for (const auto& f : files) {
    const auto run = runProgram({"env", "KEYHOLD_PASSPHRASE_FILE=" + f.file, testing_support::keyholdBinary(), "cat",
                                 "dilithium.pub"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, f.err);
    EXPECT_EQ(run.out, "");
  }
}

// One flipped bit, whether the checksum is left alone (it no longer
// matches) or forged to match (the import's authenticator covers the
// checksum), and an entry cut short (a torn import): nothing is written.
TEST_F(EncryptedVault, DamagedSealedDataIsRefused) {
  const std::string sound = readFile("vault.khv");
  const std::size_t data = sound.find("#DATA_BEGIN\n", sound.find("file=dilithium.pub")) + 12;
  const std::size_t size = std::stoull(sound.substr(sound.find("size=", sound.find("file=dilithium.pub")) + 5));
  std::string flipped = sound;
  flipped[data + 100] ^= 0x01;
  std::string forged = flipped;
  const std::size_t crcLine = forged.find("crc32=", forged.find("file=dilithium.pub")) + 6;
  const std::size_t crcEnd = forged.find('\n', crcLine);
  forged.replace(crcLine, crcEnd - crcLine, crcHex(computeCrc32(forged.substr(data, size))));
  const std::string cut = sound.substr(0, data + size / 2);
  struct Case {
    std::string name;
    std::string vault;
    std::string errStart;
  };
  for (const Case& c : {Case{"flipped bit", flipped, "Erro: Dados corrompidos no vault para dilithium.pub: crc32"},
                        Case{"flipped bit, checksum forged", forged,
                             "Erro: importacao 1 foi alterada ou inserida sem a senha\n"},
                        Case{"cut short", cut, "Erro: importacao 1 esta incompleta"}}) {
    SCOPED_TRACE(c.name);
    writeFile("vault.khv", c.vault);
    for (const char* command : {"cat", "extract"}) {
      const auto run = keyhold({command, "dilithium.pub"});
      EXPECT_EQ(run.status, 1) << command;
      EXPECT_EQ(run.out, "") << command;
      // (The cut one also has this machine's record warn that the vault lost its import.)
      EXPECT_THAT(run.err, HasSubstr(c.errStart)) << command;
      EXPECT_FALSE(fs::exists("restore")) << command;
    }
  }
}

// Two private keys of one size, each sealed soundly: their sealed bytes
// (and checksums) swapped between the entries still frame and check, but
// the import's authenticator covers each entry's checksum and stream.
TEST_F(EncryptedVault, SealedBytesMovedToAnotherEntryAreRefused) {
  fs::create_directory("pair");
  writeFile("pair/server.prv", randomKey(3000, 21));
  writeFile("pair/client.prv", randomKey(3000, 22));
  ASSERT_EQ(keyhold({"add", "pair"}).status, 0);
  std::string vault = readFile("vault.khv");
  struct Place {
    std::size_t crc, crcLength, data, size;
  };
  auto placeOf = [&](const std::string& name) {
    const std::size_t entry = vault.find("file=" + name + "\n");
    const std::size_t crc = vault.find("crc32=", entry) + 6;
    const std::size_t size = std::stoull(vault.substr(vault.find("size=", entry) + 5));
    // The checksum with the line that pads it: the same length in every sealed entry.
    const std::size_t crcEnd = vault.find('\n', vault.find("\nfill=", crc) + 1);
    return Place{crc, crcEnd - crc, vault.find("#DATA_BEGIN\n", entry) + 12, size};
  };
  const Place server = placeOf("server.prv"), client = placeOf("client.prv");
  ASSERT_EQ(server.size, client.size);
  ASSERT_EQ(server.crcLength, client.crcLength);
  const std::string serverData = vault.substr(server.data, server.size);
  const std::string serverCrc = vault.substr(server.crc, server.crcLength);
  vault.replace(server.data, server.size, vault.substr(client.data, client.size));
  vault.replace(server.crc, server.crcLength, vault.substr(client.crc, client.crcLength));
  vault.replace(client.data, client.size, serverData);
  vault.replace(client.crc, client.crcLength, serverCrc);
  writeFile("vault.khv", vault);

  EXPECT_EQ(keyhold({"verify"}, "").status, 0);  // framing and checksums are sound
  for (const char* command : {"cat", "extract"}) {
    const auto run = keyhold({command, "server.prv"});
    EXPECT_EQ(run.status, 1) << command;
    EXPECT_EQ(run.out, "") << command;
    EXPECT_EQ(run.err, "Erro: importacao 2 foi alterada ou inserida sem a senha\n") << command;
    EXPECT_FALSE(fs::exists("restore")) << command;
  }
}

// Entries sealed before sealed data was bound to names, in a vault written
// before imports were authenticated, still open.
TEST_F(EncryptedVault, EntriesSealedUnboundStillOpen) {
  const std::string keyLines = readFile("vault.khv").substr(0, readFile("vault.khv").find("#ENTRY_BEGIN"));
  writeFile("vault.khv", keyLines);
  const std::string key = randomKey(70000, 31);
  testing_support::appendEarlierImport((fs::current_path() / "pass").string(), "2026-12-01 09:00:00", "old.prv", key,
                                       vault_crypto::kUnboundCipherName);

  const auto run = keyhold({"cat", "old.prv"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(run.out == key);
}

TEST(VaultInit, RefusesAVaultThatHoldsAnythingAndMakesPlainOnes) {
  ScratchDir dir;
  writeFile("pass", kPassphrase + "\n");
  auto run = keyhold({"init"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile("vault.khv"), "");
  EXPECT_EQ(fs::status("vault.khv").permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // Still empty: it may become an encrypted one.
  run = keyhold({"init", "--encrypt"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(readFile("vault.khv"), StartsWith("kdf=argon2id\nkdf_salt="));
  const std::string encrypted = readFile("vault.khv");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"init"}, {"init", "--encrypt"}}) {
    run = keyhold(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "[Keyhold] vault.khv ja existe e nao esta vazio: nada foi alterado.\n");
    EXPECT_EQ(readFile("vault.khv"), encrypted);
  }
  // Its own lines are the format's: list and verify see an empty vault.
  EXPECT_EQ(keyhold({"list"}, "").out, "");
  EXPECT_EQ(keyhold({"verify"}, "").status, 0);
}

// The files of an encrypted import are sealed on worker threads: a read
// that fails on one of them fails the import, and nothing is appended.
TEST_F(EncryptedVault, AFileThatCannotBeReadWhileSealingFailsTheWholeImport) {
  fs::create_directory("more");
  for (int i = 0; i < 6; ++i) writeFile("more/kyber_" + std::to_string(i) + ".pub", randomKey(300000, 10 + i));
  const std::string before = readFile("vault.khv");
  testing_support::FaultyFileSystem failing;
  // The plan reads it once; the second opening is the worker's, sealing it into the vault.
  int opened = 0;
  failing.failWhen = [&](const std::string& call) { return call == "open more/kyber_3.pub" && ++opened == 2 ? EIO : 0; };
  class NoQuestions final : public SmartQuestioner {
    ThirtyTwoByteAnswer askThirtyTwoByteMenu(const std::string&) override { return ThirtyTwoByteAnswer::Neither; }
    std::string askDescription(const std::string&, std::uint64_t) override { return ""; }
  } questioner;
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = (fs::current_path() / "pass").string();
  std::ostringstream out, err;
  {
    vault_fs::ScopedFileSystem scoped(failing);
    try {
      importDirectory("more", ImportChannels{out, err, questioner, false, false, &passphrases});
      ADD_FAILURE() << "the import succeeded";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "Erro ao abrir more/kyber_3.pub");
    }
  }
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(readFile("vault.khv"), before);
}

// A question waits for the passphrase to be known right: nobody answers
// questions for an import that cannot be written.
TEST_F(EncryptedVault, AWrongPassphraseIsToldBeforeAnyQuestion) {
  fs::create_directory("more");
  writeFile("more/mystery.bin", randomKey(32, 3));
  const std::string before = readFile("vault.khv");
  class CountingQuestioner final : public SmartQuestioner {
   public:
    int asked = 0;
    ThirtyTwoByteAnswer askThirtyTwoByteMenu(const std::string&) override {
      ++asked;
      return ThirtyTwoByteAnswer::Neither;
    }
    std::string askDescription(const std::string&, std::uint64_t) override {
      ++asked;
      return "";
    }
  } questioner;
  vault_crypto::PassphraseSources passphrases;
  passphrases.file = (fs::current_path() / "wrong").string();
  std::ostringstream out, err;
  EXPECT_THROW(importDirectory("more", ImportChannels{out, err, questioner, false, false, &passphrases}),
               WrongPassphrase);
  EXPECT_EQ(questioner.asked, 0);
  EXPECT_EQ(out.str() + err.str(), "");
  EXPECT_EQ(readFile("vault.khv"), before);
}

// A sealed entry's CRC is learnt only as its bytes are written, and one in
// sixteen is too short for the place kept for it in the header: that file
// is sealed again. Among 400 files some are all but sure to take that path
// (that none does has a chance below 1e-11). Every file must come back, and
// every CRC must read as the format writes it, without leading zeros.
TEST_F(EncryptedVault, EveryFileComesBackWhateverItsChecksumTurnedOutToBe) {
  fs::create_directory("many");
  for (int i = 0; i < 400; ++i) writeFile("many/kyber_" + std::to_string(i) + ".pub", "public key " + std::to_string(i));
  const auto add = keyhold({"add", "many"});
  ASSERT_EQ(add.status, 0) << add.err;

  const std::string vault = readFile("vault.khv");
  int crcLines = 0;
  for (std::size_t at = vault.find("\ncrc32="); at != std::string::npos; at = vault.find("\ncrc32=", at + 1)) {
    const std::string text = vault.substr(at + 7, vault.find('\n', at + 1) - (at + 7));
    EXPECT_EQ(crcHex(static_cast<std::uint32_t>(std::stoul(text, nullptr, 16))), text);
    ++crcLines;
  }
  EXPECT_EQ(crcLines, 403);
  EXPECT_EQ(keyhold({"verify"}, "").status, 0);
  const auto restore = keyhold({"restore", "2", "out"});
  ASSERT_EQ(restore.status, 0) << restore.err;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "kyber_" + std::to_string(i) + ".pub";
    ASSERT_EQ(readFile("out/" + name), readFile("many/" + name)) << name;
  }
}

}  // namespace
