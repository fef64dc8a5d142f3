// What happens around a real keyhold process: signals sent to it while it
// imports, standard descriptors closed, readers running beside a writer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "test_support.hpp"
#include "vault/crc32.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_source.hpp"
#include "vault/vault_writer.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

std::string randomBytes(std::size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; i += 4) {
    const auto word = random();
    for (std::size_t j = 0; j < 4 && i + j < size; ++j) bytes[i + j] = static_cast<char>(word >> (8 * j));
  }
  return bytes;
}

// Keys big enough that the commit takes a while; their names need no questions.
void makeBigKeys() {
  fs::create_directory("keys");
  for (int i = 0; i < 4; ++i)
    writeFile("keys/kyber_client_" + std::to_string(i) + ".prv", randomBytes(8 << 20, 10 + i));
}

// keyhold add keys in the background: standard input /dev/null, output and
// errors into files.
pid_t startAdd(const std::string& passphraseFile = "") {
  writeFile("add.out", "");
  writeFile("add.err", "");
  const pid_t pid = fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open("add.out", O_WRONLY);
    const int err = ::open("add.err", O_WRONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    if (!passphraseFile.empty()) ::setenv("KEYHOLD_PASSPHRASE_FILE", passphraseFile.c_str(), 1);
    const std::string binary = testing_support::keyholdBinary();
    ::execl(binary.c_str(), binary.c_str(), "add", "keys", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

int waitFor(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Signals at many moments of real imports: while the files are read and
// the key derived (nothing written yet), while the vault is written, around
// its sync. Either the vault is byte for byte as before, or it holds the
// whole new import and the summary was printed.
void sendSignalsToAdds(const std::string& passphraseFile) {
  const std::string before = readFile("vault.khv");
  const int signals[] = {SIGINT, SIGTERM, SIGHUP};
  const int delaysMs[] = {0, 3, 6, 10, 14, 18, 22, 26, 30, 35, 40, 50, 60, 75, 90, 110, 130, 160, 200, 300};
  int round = 0;
  for (int delay : delaysMs) {
    const int signalNumber = signals[round++ % 3];
    SCOPED_TRACE("signal " + std::to_string(signalNumber) + " after " + std::to_string(delay) + " ms");
    const pid_t pid = startAdd(passphraseFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, signalNumber);
    const int status = waitFor(pid);
    const std::string out = readFile("add.out");
    const std::string err = readFile("add.err");
    const std::string vault = readFile("vault.khv");
    EXPECT_THAT(err, Not(HasSubstr("Erro")));
    if (out.find("Total bytes armazenados: 33554432\n") != std::string::npos) {
      EXPECT_TRUE(vault.starts_with(before) && vault.size() > before.size() + (32 << 20)) << "not whole";
      EXPECT_EQ(runKeyhold({"verify"}).status, 0);
      writeFile("vault.khv", before);
      testing_support::forgetVaultRecords();
    } else {
      EXPECT_EQ(status, 128 + signalNumber);
      EXPECT_EQ(out, "");
      EXPECT_TRUE(vault == before) << "the vault changed by " << vault.size() - before.size() << " bytes";
    }
  }
}

TEST(SignalsToAdd, APlainImportIsWholeOrNotThere) {
  ScratchDir dir;
  makeBigKeys();
  writeFile("vault.khv", fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd);
  sendSignalsToAdds("");
}

TEST(SignalsToAdd, AnEncryptedImportIsWholeOrNotThere) {
  ScratchDir dir;
  makeBigKeys();
  writeFile("pass", "signal passphrase\n");
  const std::string passphraseFile = (fs::current_path() / "pass").string();
  ASSERT_EQ(runProgram({"env", "KEYHOLD_PASSPHRASE_FILE=" + passphraseFile, testing_support::keyholdBinary(), "init",
                        "--encrypt"})
                .status,
            0);
  sendSignalsToAdds(passphraseFile);
}

// kill -9 cannot be caught: an encrypted import killed while it writes
// leaves its block unfinished (room reserved for sealed bytes, filled or
// not). The next add cuts that off before it appends, so the vault is as
// before plus one whole import, however many were killed.
TEST(SignalsToAdd, WhatKilledEncryptedAddsLeaveIsCutByTheNextOne) {
  ScratchDir dir;
  makeBigKeys();
  writeFile("pass", "signal passphrase\n");
  const std::string passphraseFile = (fs::current_path() / "pass").string();
  ASSERT_EQ(runProgram({"env", "KEYHOLD_PASSPHRASE_FILE=" + passphraseFile, testing_support::keyholdBinary(), "init",
                        "--encrypt"})
                .status,
            0);
  const std::string before = readFile("vault.khv");
  // Killed later and later until one is caught writing.
  int cut = 0;
  for (int delay = 30; delay < 1500 && cut < 2; delay += 15) {
    const pid_t pid = startAdd(passphraseFile);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    ::kill(pid, SIGKILL);
    waitFor(pid);
    const std::string killed = readFile("vault.khv");
    if (killed.ends_with("#ENTRY_END\n\n")) {  // it finished first
      writeFile("vault.khv", before);
      testing_support::forgetVaultRecords();
    }
    if (killed.size() <= before.size() || killed.ends_with("#ENTRY_END\n\n")) continue;
    SCOPED_TRACE("killed after " + std::to_string(delay) + " ms");
    ++cut;
    ASSERT_TRUE(killed.starts_with(before));
    const pid_t next = startAdd(passphraseFile);
    ASSERT_EQ(waitFor(next), 0) << readFile("add.err");
    EXPECT_EQ(readFile("add.err"), "[Keyhold] Importacao interrompida removida do fim do vault: " +
                                       std::to_string(killed.size() - before.size()) + " bytes.\n");
    EXPECT_TRUE(readFile("vault.khv").starts_with(before));
    const auto verify = runKeyhold({"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_THAT(verify.out, HasSubstr("1 importacoes, 4 arquivos"));
    writeFile("vault.khv", before);
    testing_support::forgetVaultRecords();
  }
  EXPECT_GT(cut, 0) << "no add was killed while it wrote";
}

// A closed standard descriptor is /dev/null to keyhold: the vault is never
// opened as one of them, so no question's answer comes from it and no
// summary goes into it.
TEST(ClosedDescriptors, AnAddLeavesTheVaultWhole) {
  for (const std::string redirect : {"<&-", ">&-", "2>&-"}) {
    SCOPED_TRACE(redirect);
    ScratchDir dir;
    fs::create_directory("keys");
    writeFile("keys/notes.txt", "which key is which");
    ASSERT_EQ(runKeyhold({"add", "keys"}).status, 0);
    const auto run = runProgram({"sh", "-c", testing_support::keyholdBinary() + " add keys " + redirect});
    EXPECT_EQ(run.status, 0) << run.err;
    const std::string vault = readFile("vault.khv");
    EXPECT_EQ(vault.find("=#ENTRY_BEGIN"), std::string::npos);
    EXPECT_EQ(vault.find("[Keyhold]"), std::string::npos);
    const auto verify = runKeyhold({"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out;
    EXPECT_THAT(verify.out, HasSubstr("2 importacoes"));
  }
}

// A writer holding its lock half-way through an import: readers beside it
// see the vault as it was before that import began, never wait for it, and
// report nothing about it.
TEST(ReadersBesideAWriter, AnImportBeingWrittenIsNeitherDamageNorAnImport) {
  ScratchDir dir;
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd;
  writeFile("vault.khv", earlier);
  std::error_code error;
  std::optional<VaultAppender> writer = VaultAppender::prepare("vault.khv", error);
  ASSERT_TRUE(writer);
  ASSERT_FALSE(writer->lock());
  const std::string big = randomBytes(1 << 20, 3);
  initCrcTable();
  writer->beginImport("2026-02-01 10:00:00", "keys");
  writer->beginEntry(EntryHeader{"new.key", 2 * big.size(), computeCrc32(big + big), {}, {}, 0});
  writer->appendData(big);  // large: written at once, the rest still to come
  ASSERT_GT(fs::file_size("vault.khv"), earlier.size() + big.size());

  const auto verify = runProgram({"timeout", "10", testing_support::keyholdBinary(), "verify"});
  EXPECT_EQ(verify.status, 0) << verify.out;
  EXPECT_EQ(verify.out, "[Keyhold] Uma importacao esta sendo gravada a partir do byte " + std::to_string(earlier.size()) +
                           "; ela fica para a proxima verificacao.\n"
                           "[Keyhold] Verificado: 1 importacoes, 1 arquivos, 9 bytes conferidos, 0 problemas\n");
  EXPECT_THAT(runKeyhold({"list"}).out, Not(HasSubstr("2026-02-01")));
  EXPECT_THAT(runKeyhold({"files"}).out, Not(HasSubstr("new.key")));
  EXPECT_EQ(runKeyhold({"cat", "--import", "last", "old.key"}).out, "old bytes");
  const auto restore = runKeyhold({"restore", "last", "out"});
  EXPECT_EQ(restore.status, 0) << restore.err;
  EXPECT_EQ(readFile("out/old.key"), "old bytes");
  std::optional<VaultFile> reader = VaultFile::open();
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->length(), earlier.size());
  EXPECT_TRUE(reader->importBeingWritten());

  writer->appendData(big);
  writer->endEntry();
  writer->endImport();
  writer->commit();
  const auto after = runKeyhold({"verify"});
  EXPECT_EQ(after.status, 0);
  EXPECT_THAT(after.out, HasSubstr("2 importacoes, 2 arquivos"));
}

// verify run again and again while a real add writes: never a false alarm.
TEST(ReadersBesideAWriter, VerifyDuringALongAddPasses) {
  ScratchDir dir;
  makeBigKeys();
  writeFile("vault.khv", fixtures::blockHead() + fixtures::entry("old.key", "old bytes") + fixtures::kBlockEnd);
  const pid_t pid = startAdd();
  int status = 0;
  int runs = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    const auto verify = runKeyhold({"verify"});
    EXPECT_EQ(verify.status, 0) << verify.out << verify.err;
    ++runs;
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_GT(runs, 0);
  EXPECT_EQ(runKeyhold({"verify"}).status, 0);
}

}  // namespace
