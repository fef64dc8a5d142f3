// `add` of a directory of keys made by the real tools of this machine
// (ssh-keygen, openssl, gpg) asks nothing and stores each file's type and
// scheme right.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ops/directory_import.hpp"
#include "test_support.hpp"
#include "vault/vault_index.hpp"

namespace fs = std::filesystem;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

bool onPath(const std::string& tool) { return runProgram({"sh", "-c", "command -v " + tool}).status == 0; }

// Asserts that the program exited with status 0 and prints its first two arguments with its
// standard error. ASSERT_EQ inside a void helper ends only this helper, so callers wrap it in
// ASSERT_NO_FATAL_FAILURE to stop the test. argv needs at least two entries.
void run(const std::vector<std::string>& argv) {
  const auto result = runProgram(argv);
  ASSERT_EQ(result.status, 0) << argv[0] << " " << argv[1] << ": " << result.err;
}

// Answers every question without a real choice and records each file it was asked about. A test
// can then prove that an import needed no question: the list stays empty.
class Unasked final : public SmartQuestioner {
 public:
  ThirtyTwoByteAnswer askThirtyTwoByteMenu(const std::string& fileName) override {
    asked.push_back(fileName);
    return ThirtyTwoByteAnswer::Neither;
  }
  std::string askDescription(const std::string& fileName, std::uint64_t) override {
    asked.push_back(fileName);
    return "";
  }
  // File names in call order. A file asked both questions appears twice.
  std::vector<std::string> asked;
};

// Flattens every group of the loaded vault index into one map keyed by file name. A name found in
// several groups keeps the last entry seen.
std::map<std::string, VaultEntry> storedEntries() {
  std::map<std::string, VaultEntry> stored;
  for (const auto& group : loadVaultIndex())
    for (const auto& entry : group.entries) stored[entry.file] = entry;
  return stored;
}

// Writes into keys/ under the current directory, so a ScratchDir must be current and keys/ must
// already exist. -N "" gives no passphrase and -q keeps ssh-keygen quiet.
void makeOpenSshKeys() {
  run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-C", "test", "-f", "keys/id_ed25519"});
  run({"ssh-keygen", "-q", "-t", "rsa", "-b", "3072", "-N", "", "-C", "test", "-f", "keys/id_rsa"});
  run({"ssh-keygen", "-q", "-t", "ecdsa", "-b", "256", "-N", "", "-C", "test", "-f", "keys/id_ecdsa"});
  // The only key with a passphrase. Its .pub is removed next, so the locked private file alone
  // must still be recognised as an Ed25519 private key.
  run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "correct horse", "-C", "test", "-f", "keys/id_locked"});
  fs::remove("keys/id_locked.pub");
}

// The order matters because later commands read earlier files. rsa2048.pem feeds the traditional
// and public forms, ed25519.pem feeds encrypted.p8, ec-p256.pem signs the certificate, and
// server.crt becomes server.der.
void makeOpenSslKeys() {
  run({"openssl", "genpkey", "-algorithm", "ed25519", "-out", "keys/ed25519.pem"});
  run({"openssl", "genpkey", "-algorithm", "x25519", "-out", "keys/x25519.pem"});
  run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "keys/rsa2048.pem"});
  // The same RSA key rewritten in the older PEM form, expected to be stored exactly like
  // rsa2048.pem.
  run({"openssl", "pkey", "-in", "keys/rsa2048.pem", "-traditional", "-out", "keys/rsa2048-traditional.pem"});
  // With its "EC PARAMETERS" block first, as ecparam writes it by default.
  run({"openssl", "ecparam", "-name", "prime256v1", "-genkey", "-out", "keys/ec-p256.pem"});
  // Password-sealed PKCS#8, whose expected entry has an empty scheme.
  run({"openssl", "pkcs8", "-topk8", "-in", "keys/ed25519.pem", "-passout", "pass:secret", "-out",
       "keys/encrypted.p8"});
  run({"openssl", "pkey", "-in", "keys/rsa2048.pem", "-pubout", "-out", "keys/rsa2048-public.pem"});
  // A self-signed certificate over the EC key. The test expects both its PEM and DER forms with
  // the role "server".
  run({"openssl", "req", "-x509", "-new", "-key", "keys/ec-p256.pem", "-subj", "/CN=keyhold-test", "-days", "1",
       "-out", "keys/server.crt"});
  run({"openssl", "x509", "-in", "keys/server.crt", "-outform", "DER", "-out", "keys/server.der"});
}

// Uses a private GNUPGHOME inside the scratch directory with owner-only permissions. Each gpg call
// goes through env so the variable reaches gpg.
void makeOpenPgpKeys() {
  const std::string home = (fs::current_path() / "gnupg").string();
  fs::create_directory(home);
  fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
  const std::vector<std::string> gpg{"env", "GNUPGHOME=" + home, "gpg", "--batch", "--quiet", "--no-tty"};
  // Copies the base gpg command and appends the extra arguments.
  const auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> argv = gpg;
    argv.insert(argv.end(), more.begin(), more.end());
    return argv;
  };
  run(with({"--passphrase", "", "--quick-generate-key", "Keyhold Test <test@keyhold.invalid>", "ed25519", "default",
            "never"}));
  run(with({"--armor", "--output", "keys/pgp-public.asc", "--export"}));
  // Loopback pinentry lets the empty passphrase come from the command line instead of a prompt.
  run(with({"--pinentry-mode", "loopback", "--passphrase", "", "--armor", "--output", "keys/pgp-secret.asc",
            "--export-secret-keys"}));
  // Stops the daemons gpg started for this home, so none outlives the scratch directory. Its exit
  // status is not checked.
  runProgram({"env", "GNUPGHOME=" + home, "gpgconf", "--kill", "all"});
}

// The four smart_* values expected for one file, with an empty role where none applies.
struct Stored {
  std::string tool, scheme, type, role;
};

// Skipped unless all three tools are installed.
TEST(KeyCorpus, KeysFromTheRealToolsAreStoredWithoutAQuestion) {
  for (const char* tool : {"ssh-keygen", "openssl", "gpg"})
    if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed";
  ScratchDir dir;
  fs::create_directory("keys");
  ASSERT_NO_FATAL_FAILURE(makeOpenSshKeys());
  ASSERT_NO_FATAL_FAILURE(makeOpenSslKeys());
  ASSERT_NO_FATAL_FAILURE(makeOpenPgpKeys());

  // Eighteen files: seven from ssh-keygen (id_locked.pub was removed), nine from openssl and two
  // from gpg.
  const std::map<std::string, Stored> expected{
      {"id_ed25519", {"OpenSSH", "Ed25519", "private_key", ""}},
      {"id_ed25519.pub", {"OpenSSH", "Ed25519", "public_key", ""}},
      {"id_rsa", {"OpenSSH", "RSA-3072", "private_key", ""}},
      {"id_rsa.pub", {"OpenSSH", "RSA-3072", "public_key", ""}},
      {"id_ecdsa", {"OpenSSH", "ECDSA-P256", "private_key", ""}},
      {"id_ecdsa.pub", {"OpenSSH", "ECDSA-P256", "public_key", ""}},
      {"id_locked", {"OpenSSH", "Ed25519", "private_key", ""}},
      {"ed25519.pem", {"OpenSSL", "Ed25519", "private_key", ""}},
      {"x25519.pem", {"OpenSSL", "X25519", "private_key", ""}},
      {"rsa2048.pem", {"OpenSSL", "RSA-2048", "private_key", ""}},
      {"rsa2048-traditional.pem", {"OpenSSL", "RSA-2048", "private_key", ""}},
      {"ec-p256.pem", {"OpenSSL", "ECDSA-P256", "private_key", ""}},
      {"encrypted.p8", {"OpenSSL", "", "private_key", ""}},
      {"rsa2048-public.pem", {"OpenSSL", "RSA-2048", "public_key", ""}},
      {"server.crt", {"OpenSSL", "ECDSA-P256", "certificate", "server"}},
      {"server.der", {"OpenSSL", "ECDSA-P256", "certificate", "server"}},
      {"pgp-public.asc", {"OpenPGP", "Ed25519", "public_key", ""}},
      {"pgp-secret.asc", {"OpenPGP", "Ed25519", "private_key", ""}},
  };
  // The corpus is what the tools wrote, no more and no less.
  std::vector<std::string> made;
  // Only the count is compared, so a missing file paired with an extra one would pass.
  for (const auto& file : fs::directory_iterator("keys")) made.push_back(file.path().filename().string());
  ASSERT_EQ(made.size(), expected.size());

  Unasked questioner;
  std::ostringstream out, err;
  // In-process import with string streams and the recording questioner. It must complete, and err
  // is printed if it does not.
  ASSERT_EQ(importDirectory("keys", ImportChannels{out, err, questioner}), CommandResult::Completed) << err.str();
  EXPECT_EQ(questioner.asked, std::vector<std::string>{});

  // The command too: nothing asked, nothing on standard error (OpenSSL
  // prompts and prints nothing), with standard input closed.
  const auto command = testing_support::runKeyhold({"add", "keys"});
  EXPECT_EQ(command.status, 0) << command.err;
  EXPECT_EQ(command.err, "");
  // The text "Arquivo" must not appear anywhere on standard output.
  EXPECT_EQ(command.out.find("Arquivo"), std::string::npos) << command.out;

  const auto stored = storedEntries();
  for (const auto& [name, want] : expected) {
    ASSERT_TRUE(stored.count(name)) << name << " was not stored";
    const VaultEntry& entry = stored.at(name);
    // The four fields are joined with "|", so one failure message shows them all together.
    EXPECT_EQ(entry.smart_tool + "|" + entry.smart_scheme + "|" + entry.smart_type + "|" + entry.smart_role,
              want.tool + "|" + want.scheme + "|" + want.type + "|" + want.role)
        << name;
  }
}

// A key cut short, or anything else the recognition cannot read, is asked
// about as before.
TEST(KeyCorpus, AKeyCutShortIsAskedAbout) {
  // Only ssh-keygen is needed here.
  if (!onPath("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not installed";
  ScratchDir dir;
  fs::create_directory("keys");
  ASSERT_NO_FATAL_FAILURE(run({"ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", "keys/id_ed25519"}));
  const std::string key = readFile("keys/id_ed25519");
  // Keeps the first half of the key file (integer division of its size), so the key can no longer
  // be read. The .pub is removed so only the cut file is imported.
  writeFile("keys/id_ed25519", key.substr(0, key.size() / 2));
  fs::remove("keys/id_ed25519.pub");

  Unasked questioner;
  std::ostringstream out, err;
  ASSERT_EQ(importDirectory("keys", ImportChannels{out, err, questioner}), CommandResult::Completed) << err.str();
  // Exactly one question, about that file, which means the recognition gave up and fell back to
  // asking.
  EXPECT_EQ(questioner.asked, std::vector<std::string>{"id_ed25519"});
  // A file that was not recognised gets no stored summary.
  EXPECT_EQ(storedEntries().at("id_ed25519").smart_summary, "");
}

}  // namespace
