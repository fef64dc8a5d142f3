// The facts read from keys that the real tools of this machine made agree
// with what those tools print themselves: ssh-keygen -l, openssl x509
// -fingerprint -enddate, gpg --with-colons, keytool. Each part is skipped
// when its tool is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <iomanip>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "smart/key_facts.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using testing_support::onPath;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::ScratchDir;

namespace {

// Standard output of a command that must succeed.
std::string output(const std::vector<std::string>& argv) {
  // EXPECT_EQ does not stop the test, so a failing command still returns whatever it printed. The
  // message names the program, its first argument and its standard error.
  const auto result = runProgram(argv);
  EXPECT_EQ(result.status, 0) << argv[0] << " " << (argv.size() > 1 ? argv[1] : "") << ": " << result.err;
  return result.out;
}

// Reads the whole file and passes its bytes and length to readKeyContent. When the file is not
// recognised, the failure is recorded and an empty KeyReading is returned, so later comparisons
// fail instead of crashing.
KeyReading reading(const std::string& path) {
  const std::string bytes = readFile(path);
  const auto key = readKeyContent(bytes, bytes.size());
  EXPECT_TRUE(key) << path << " was not recognised";
  return key.value_or(KeyReading{});
}

// Splits on runs of whitespace. For example, "3072 SHA256:abc me (RSA)" becomes four words: the
// bits, the fingerprint, the comment and the type.
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(word);
  return out;
}

// "3072 SHA256:... comment (RSA)" of ssh-keygen -l.
void expectSshKeygenFacts(const std::string& path) {
  const auto shown = words(output({"ssh-keygen", "-l", "-f", path}));
  // This ASSERT ends only this helper, not the calling test, when ssh-keygen printed fewer than
  // two words.
  ASSERT_GE(shown.size(), 2U) << path;
  const KeyFacts facts = reading(path).facts;
  EXPECT_EQ(facts.fingerprint, shown[1]) << path;
  EXPECT_EQ(std::to_string(facts.bits), shown[0]) << path;
}

// gmtime_r breaks the seconds down in UTC, whatever the local zone is. The 32-byte buffer holds
// the 20 characters of, for example, 0 → "1970-01-01T00:00:00Z".
std::string utc(std::time_t seconds) {
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// openssl's "notAfter=Jan  2 03:04:05 2031 GMT" as "2031-01-02T03:04:05Z".
std::string opensslDate(const std::string& shown) {
  // The space in the format also absorbs the padded day in "Jan  2". The trailing " GMT" is left
  // unread. timegm then takes the parsed fields as UTC.
  std::tm parts{};
  std::istringstream in(shown);
  in >> std::get_time(&parts, "%b %d %H:%M:%S %Y");
  EXPECT_FALSE(in.fail()) << shown;
  return utc(timegm(&parts));
}

// Holds the two values openssl printed; a field stays empty when its line was absent.
struct CertificateShown {
  std::string fingerprint, notAfter;
};

// Runs a single openssl call for both facts. `form` must be "DER" for binary certificates.
CertificateShown opensslShows(const std::string& path, const std::string& form = "PEM") {
  const std::string text =
      output({"openssl", "x509", "-inform", form, "-in", path, "-noout", "-fingerprint", "-sha256", "-enddate"});
  CertificateShown shown;
  for (const std::string& line : testing_support::linesOf(text)) {
    // Lines without '=' carry neither fact and are skipped.
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Takes everything after the first '=' verbatim, so the reader's fingerprint must use
    // openssl's own colon-separated spelling.
    if (line.find("Fingerprint") != std::string::npos) shown.fingerprint = line.substr(equals + 1);
    // rfind at position 0 is a prefix test.
    if (line.rfind("notAfter=", 0) == 0) shown.notAfter = opensslDate(line.substr(equals + 1));
  }
  return shown;
}

void expectCertificateFacts(const KeyFacts& facts, const std::string& certificatePath, const std::string& form = "PEM") {
  const CertificateShown shown = opensslShows(certificatePath, form);
  // Guards against an empty fingerprint on both sides passing the equality check.
  EXPECT_FALSE(shown.fingerprint.empty());
  EXPECT_EQ(facts.fingerprint, shown.fingerprint) << certificatePath;
  EXPECT_EQ(facts.notAfter, shown.notAfter) << certificatePath;
}

// Joins tool, scheme and type with '|'. An empty scheme shows as "||", as the locked PKCS#12 case
// expects.
std::string summary(const KeyReading& key) {
  return key.content.tool + "|" + key.content.scheme + "|" + key.content.type;
}

TEST(KeyFactsTools, OpenSshFingerprintsBitsAndCertificateEnds) {
  if (!onPath("ssh-keygen")) GTEST_SKIP() << "ssh-keygen is not installed";
  ScratchDir dir;
  // Each entry is the -t value, optionally followed by -b and a size.
  for (const std::vector<std::string>& type : {std::vector<std::string>{"ed25519"}, {"rsa", "-b", "3072"},
                                               {"ecdsa", "-b", "384"}, {"rsa", "-b", "1024"}}) {
    // Yields id_ed25519, id_rsa3072, id_ecdsa384 and id_rsa1024, because type[2] is the size when
    // present.
    const std::string path = "id_" + type[0] + (type.size() > 1 ? type[2] : "");
    // An empty -N passphrase and -q keep ssh-keygen from prompting or chattering.
    std::vector<std::string> argv{"ssh-keygen", "-q", "-N", "", "-C", "me", "-f", path, "-t"};
    argv.insert(argv.end(), type.begin(), type.end());
    output(argv);
    expectSshKeygenFacts(path);
    // ssh-keygen wrote the public half beside the private file, and it must report the same bits
    // and fingerprint.
    expectSshKeygenFacts(path + ".pub");
    EXPECT_EQ(reading(path).facts.identity, reading(path + ".pub").facts.identity) << path;
    EXPECT_TRUE(reading(path).facts.holdsPrivateKey);
  }
  // The 1024-bit RSA key must carry exactly one weakness tag.
  EXPECT_EQ(reading("id_rsa1024").facts.weak, std::vector<std::string>{"rsa<2048"});

  // A certificate: its key's fingerprint, and its end as ssh-keygen -L shows it in UTC.
  output({"ssh-keygen", "-q", "-N", "", "-t", "ed25519", "-f", "ca"});
  // Signs id_ed25519.pub with "ca", valid from 2030-01-01 00:00:00 to 2031-01-02 03:04:05. TZ=UTC
  // makes ssh-keygen take those times as UTC. The result is written to id_ed25519-cert.pub.
  output({"env", "TZ=UTC", "ssh-keygen", "-q", "-s", "ca", "-I", "me", "-V", "20300101000000:20310102030405",
          "id_ed25519.pub"});
  // For a certificate, ssh-keygen -l shows the certified key's fingerprint.
  expectSshKeygenFacts("id_ed25519-cert.pub");
  std::string validTo;
  // The validity line splits into five words starting with "Valid:". The fifth word is the end
  // time without a zone, so "Z" is appended.
  for (const std::string& line : testing_support::linesOf(output({"env", "TZ=UTC", "ssh-keygen", "-L", "-f",
                                                                  "id_ed25519-cert.pub"}))) {
    const auto shown = words(line);
    if (shown.size() == 5 && shown[0] == "Valid:") validTo = shown[4] + "Z";
  }
  // Pins the parsed text first, so an unparsed line cannot make the next comparison pass on two
  // empty strings.
  EXPECT_EQ(validTo, "2031-01-02T03:04:05Z");
  EXPECT_EQ(reading("id_ed25519-cert.pub").facts.notAfter, validTo);

  // OpenSSL's forms of keys OpenSSH has: the fingerprint ssh-keygen gives them.
  if (!onPath("openssl")) return;
  // openssl writes these keys in its own PEM form.
  output({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", "rsa.pem"});
  output({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", "ec.pem"});
  // (ssh-keygen reads no Ed25519 key in PEM.)
  for (const char* path : {"rsa.pem", "ec.pem"}) {
    ::chmod(path, 0600);
    // ssh-keygen refuses private key files that others can read, hence the chmod just above.
    expectSshKeygenFacts(path);
  }
}

TEST(KeyFactsTools, CertificatesAndPkcs12AsOpenSslShowsThem) {
  if (!onPath("openssl") || !onPath("ssh-keygen")) GTEST_SKIP() << "openssl or ssh-keygen is not installed";
  ScratchDir dir;
  // A self-signed RSA-2048 certificate with an unencrypted key, valid for 30 days.
  output({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-subj", "/CN=keyhold",
          "-days", "30", "-out", "cert.pem"});
  ::chmod("key.pem", 0600);
  // The same certificate in DER, which must give the same facts as the PEM.
  output({"openssl", "x509", "-in", "cert.pem", "-outform", "DER", "-out", "cert.der"});
  expectCertificateFacts(reading("cert.pem").facts, "cert.pem");
  expectCertificateFacts(reading("cert.der").facts, "cert.der", "DER");
  // The key's SSH fingerprint, used later to identify the key inside the PKCS#12 files. at(1)
  // throws if ssh-keygen printed fewer than two words.
  const std::string sshFingerprint = words(output({"ssh-keygen", "-l", "-f", "key.pem"})).at(1);

  // x509 -text writes its text before the block.
  runProgram({"sh", "-c", "openssl x509 -in cert.pem -text > text.pem"});
  // The reader must find the PEM block after openssl's leading text dump.
  EXPECT_EQ(summary(reading("text.pem")), "OpenSSL|RSA-2048|certificate");

  // "pass:" is an empty export password. The second export below uses a real one.
  output({"openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-passout", "pass:", "-out",
          "empty.p12"});
  output({"openssl", "pkcs12", "-export", "-inkey", "key.pem", "-in", "cert.pem", "-passout", "pass:secret", "-out",
          "locked.p12"});
  // With an empty password, the reader reports the key's SSH fingerprint and the certificate's end
  // date.
  const KeyReading empty = reading("empty.p12");
  EXPECT_EQ(summary(empty), "OpenSSL|RSA-2048|private_key");
  EXPECT_EQ(empty.facts.fingerprint, sshFingerprint);
  EXPECT_EQ(empty.facts.notAfter, opensslShows("cert.pem").notAfter);
  // The locked file yields no scheme, yet it is still known to hold a private key.
  EXPECT_EQ(summary(reading("locked.p12")), "OpenSSL||private_key");
  EXPECT_TRUE(reading("locked.p12").facts.holdsPrivateKey);

  // Unpacked with -nodes: "Bag Attributes" text, then the certificate, then the key.
  runProgram({"sh", "-c", "openssl pkcs12 -in empty.p12 -nodes -passin pass: > unpacked.pem"});
  // The reader must get past the "Bag Attributes" text to find the certificate and key.
  const KeyReading unpacked = reading("unpacked.pem");
  EXPECT_EQ(summary(unpacked), "OpenSSL|RSA-2048|private_key");
  EXPECT_EQ(unpacked.facts.fingerprint, sshFingerprint);

  // Weak: a SHA-1 signature.
  output({"openssl", "req", "-x509", "-new", "-key", "key.pem", "-sha1", "-subj", "/CN=old", "-days", "1", "-out",
          "sha1.pem"});
  // Each weak case must yield exactly one tag.
  EXPECT_EQ(reading("sha1.pem").facts.weak, std::vector<std::string>{"sha1-signature"});
  output({"openssl", "dsaparam", "-genkey", "-out", "dsa.pem", "1024"});
  EXPECT_EQ(reading("dsa.pem").facts.weak, std::vector<std::string>{"dsa"});
  output({"openssl", "ecparam", "-name", "prime192v1", "-genkey", "-noout", "-out", "p192.pem"});
  EXPECT_EQ(reading("p192.pem").facts.weak, std::vector<std::string>{"ec<224"});
}

TEST(KeyFactsTools, OpenPgpExportsAsGpgShowsThem) {
  if (!onPath("gpg")) GTEST_SKIP() << "gpg is not installed";
  ScratchDir dir;
  // A private GnuPG home inside the scratch directory, so the user's keyring is untouched.
  const std::string home = (fs::current_path() / "gnupg").string();
  fs::create_directory(home);
  // Mode 0700; gpg warns about a home that others can access.
  fs::permissions(home, fs::perms::owner_all, fs::perm_options::replace);
  // Loopback pinentry with an empty passphrase lets batch mode create and export keys without
  // prompting.
  const auto gpg = [&](std::vector<std::string> more) {
    std::vector<std::string> argv{"env", "GNUPGHOME=" + home, "gpg", "--batch", "--quiet", "--no-tty",
                                  "--pinentry-mode", "loopback", "--passphrase", ""};
    argv.insert(argv.end(), more.begin(), more.end());
    return output(argv);
  };
  // The ed25519 key expires on 2031-01-02; the rsa1024 key never expires.
  gpg({"--quick-generate-key", "Dated <dated@keyhold.invalid>", "ed25519", "default", "2031-01-02"});
  gpg({"--quick-generate-key", "Small <small@keyhold.invalid>", "rsa1024", "default", "never"});
  for (const std::string user : {"dated@keyhold.invalid", "small@keyhold.invalid"}) {
    // Each user gets a binary public export, a binary secret export and an armored public export.
    gpg({"--output", user + ".pub.gpg", "--export", user});
    gpg({"--output", user + ".sec.gpg", "--export-secret-keys", user});
    gpg({"--armor", "--output", user + ".pub.asc", "--export", user});
    // pub:u:255:22:KEYID:CREATED:EXPIRES:... then fpr:::::::::FINGERPRINT:
    std::string bits, expires, fingerprint;
    for (const std::string& line : testing_support::linesOf(gpg({"--with-colons", "--fingerprint", user}))) {
      std::vector<std::string> fields;
      std::stringstream in(line);
      // Splits a colon listing into fields; getline yields no field after a trailing colon.
      for (std::string field; std::getline(in, field, ':');) fields.push_back(field);
      // Field 2 of "pub" is the key length. Field 6 is the expiry in epoch seconds, empty for a
      // key that never expires.
      if (fields.size() > 6 && fields[0] == "pub") {
        bits = fields[2];
        expires = fields[6];
      }
      // Only the first fpr line, the one following pub, is kept, so later fpr lines cannot replace
      // it.
      if (fields.size() > 9 && fields[0] == "fpr" && fingerprint.empty()) fingerprint = fields[9];
    }
    // No expiry maps to an empty notAfter; otherwise the seconds are formatted as UTC.
    const std::string notAfter = expires.empty() ? "" : utc(static_cast<std::time_t>(std::stoll(expires)));
    for (const std::string suffix : {".pub.gpg", ".sec.gpg", ".pub.asc"}) {
      const KeyReading key = reading(user + suffix);
      EXPECT_EQ(key.content.tool, "OpenPGP") << user << suffix;
      // Only the secret export counts as private.
      EXPECT_EQ(key.content.type, suffix == ".sec.gpg" ? "private_key" : "public_key") << user << suffix;
      EXPECT_EQ(key.facts.fingerprint, fingerprint) << user << suffix;
      EXPECT_EQ(std::to_string(key.facts.bits), bits) << user << suffix;
      EXPECT_EQ(key.facts.notAfter, notAfter) << user << suffix;
    }
  }
  // Only the date is compared, against the date given at generation.
  EXPECT_EQ(reading("dated@keyhold.invalid.pub.gpg").facts.notAfter.substr(0, 10), "2031-01-02");
  EXPECT_EQ(reading("small@keyhold.invalid.sec.gpg").facts.weak, std::vector<std::string>{"rsa<2048"});
  // Stops the daemons gpg started for this home; the result is ignored.
  runProgram({"env", "GNUPGHOME=" + home, "gpgconf", "--kill", "all"});
}

TEST(KeyFactsTools, JavaKeyStoresAsKeytoolWritesThem) {
  if (!onPath("keytool") || !onPath("openssl")) GTEST_SKIP() << "keytool or openssl is not installed";
  ScratchDir dir;
  // Appended after each command's own arguments, so every keytool call uses the same JKS store
  // type and password.
  const std::vector<std::string> store{"-storetype", "JKS", "-storepass", "changeit"};
  const auto keytool = [&](std::vector<std::string> more) {
    std::vector<std::string> argv{"keytool"};
    argv.insert(argv.end(), more.begin(), more.end());
    argv.insert(argv.end(), store.begin(), store.end());
    return output(argv);
  };
  keytool({"-genkeypair", "-alias", "mine", "-keyalg", "RSA", "-keysize", "2048", "-dname", "CN=keyhold", "-validity",
           "30", "-keypass", "changeit", "-keystore", "keys.jks"});
  // -rfc writes the certificate as PEM, which openssl then reads by default.
  keytool({"-exportcert", "-rfc", "-alias", "mine", "-file", "mine.pem", "-keystore", "keys.jks"});
  // trust.jks receives only the certificate, with no private key.
  keytool({"-importcert", "-noprompt", "-alias", "trusted", "-file", "mine.pem", "-keystore", "trust.jks"});

  const KeyReading keys = reading("keys.jks");
  EXPECT_EQ(summary(keys), "Java|RSA-2048|private_key");
  EXPECT_TRUE(keys.facts.holdsPrivateKey);
  // The key store's facts must match openssl's view of the exported certificate.
  expectCertificateFacts(keys.facts, "mine.pem");
  const KeyReading trust = reading("trust.jks");
  EXPECT_EQ(summary(trust), "Java|RSA-2048|certificate");
  expectCertificateFacts(trust.facts, "mine.pem");
  // The trust store and the key store must name the same identity.
  EXPECT_EQ(trust.facts.identity, keys.facts.identity);
}

}  // namespace
