// What each stored key is, recorded at import and read back without the
// passphrase: `audit`'s findings over plaintext and encrypted vaults, new
// and from before facts were recorded; the facts in `files`; weak-key
// warnings; and questions asked in the byte order of names.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "ops/audit_findings.hpp"
#include "ops/entry_facts.hpp"
#include "ops/vault_audit.hpp"
#include "ops/vault_encryption.hpp"
#include "test_support.hpp"
#include "vault/crc32.hpp"
#include "vault/vault_source.hpp"
#include "vault/vault_writer.hpp"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing_support::readFile;
using testing_support::runProgram;
using testing_support::RunResult;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

constexpr std::int64_t kNow = 1893456000;  // 2030-01-01T00:00:00Z
constexpr std::int64_t kDay = 86400;

// ---- facts as hand-written values --------------------------------------

EntryFacts keyOf(std::string type, std::string identity, std::string notAfter = {},
                 std::vector<std::string> weak = {}, std::string fingerprint = {}) {
  EntryFacts entry;
  entry.keyType = std::move(type);
  entry.facts.identity = std::move(identity);
  entry.facts.fingerprint = fingerprint.empty() ? entry.facts.identity : std::move(fingerprint);
  entry.facts.notAfter = std::move(notAfter);
  entry.facts.weak = std::move(weak);
  entry.facts.holdsPrivateKey = entry.keyType == "private_key";
  return entry;
}

std::string shown(const std::vector<AuditFinding>& findings) {
  std::string text;
  for (const AuditFinding& f : findings) {
    text += std::to_string(f.import) + " " + f.name + " " + std::string(findingKindWord(f.kind));
    if (!f.notAfter.empty()) text += " " + f.notAfter;
    if (!f.weak.empty()) text += " " + joinWeakReasons(f.weak);
    if (!f.sameName.empty()) text += " =" + std::to_string(f.sameImport) + ":" + f.sameName;
    text += ";";
  }
  return text;
}

TEST(AuditFindings, EachKindOverHandMadeFacts) {
  const std::string now = utcTimestamp(kNow);
  ASSERT_EQ(now, "2030-01-01T00:00:00Z");
  struct Case {
    const char* what;
    std::vector<AuditedKey> keys;
    unsigned within;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"ended a second ago", {{1, "a", keyOf("certificate", "I", utcTimestamp(kNow - 1))}}, 30,
       "1 a expired 2029-12-31T23:59:59Z;"},
      {"ends right now: still valid", {{1, "a", keyOf("certificate", "I", now)}}, 0, "1 a expiring " + now + ";"},
      {"ends at the horizon", {{1, "a", keyOf("certificate", "I", utcTimestamp(kNow + 10 * kDay))}}, 10,
       "1 a expiring 2030-01-11T00:00:00Z;"},
      {"a second past it", {{1, "a", keyOf("certificate", "I", utcTimestamp(kNow + 10 * kDay + 1))}}, 10, ""},
      {"an unreadable end is passed over", {{1, "a", keyOf("certificate", "I", "soon")}}, 30, ""},
      {"weak, every reason", {{2, "w", keyOf("public_key", "I", {}, {"dsa", "sha1-signature"})}}, 30,
       "2 w weak dsa,sha1-signature;"},
      {"one private key under two names",
       {{1, "id", keyOf("private_key", "K")}, {3, "copy", keyOf("private_key", "K")}}, 30,
       "3 copy duplicate =1:id;"},
      {"one public key under three names",
       {{1, "p1", keyOf("public_key", "K")}, {1, "p2", keyOf("public_key", "K")}, {2, "p3", keyOf("public_key", "K")}},
       30, "1 p2 duplicate =1:p1;2 p3 duplicate =1:p1;"},
      {"a private key, its public key and its certificate are a pair",
       {{1, "k", keyOf("private_key", "K")}, {1, "k.pub", keyOf("public_key", "K")},
        {1, "k.crt", keyOf("certificate", "K", {}, {}, "C1")}},
       30, ""},
      {"two certificates of one key are not one",
       {{1, "old.crt", keyOf("certificate", "K", {}, {}, "C1")},
        {2, "new.crt", keyOf("certificate", "K", {}, {}, "C2")}},
       30, ""},
      {"one certificate twice", {{1, "a.crt", keyOf("certificate", "K", {}, {}, "C1")},
                                 {2, "b.crt", keyOf("certificate", "K", {}, {}, "C1")}},
       30, "2 b.crt duplicate =1:a.crt;"},
      {"without an identity nothing is alike",
       {{1, "a", keyOf("private_key", "", {}, {}, "F")}, {1, "b", keyOf("private_key", "", {}, {}, "F")}}, 30, ""},
      {"no key", {{1, "a", EntryFacts{}}, {1, "b", EntryFacts{}}}, 30, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(auditFindings(c.keys, kNow, c.within)), c.expected) << c.what;
}

TEST(AuditFindings, DaysAreWholeNumbersUpToACentury) {
  for (const char* good : {"0", "30", "36525"}) EXPECT_TRUE(parseAuditDays(good).has_value()) << good;
  for (const char* bad : {"", "-1", "+3", "3d", " 3", "36526", "99999999999"})
    EXPECT_FALSE(parseAuditDays(bad).has_value()) << bad;
  EXPECT_EQ(parseAuditDays("7"), 7U);
}

TEST(EntryFacts, HeaderLinesGiveBackWhatTheyRecord) {
  const EntryFacts key = keyOf("certificate", "SHA256:abc", "2031-02-03T04:05:06Z", {"rsa<2048", "md5-signature"},
                               "AA:BB");
  EntryHeader header{"k.crt", 3, 0, {}, {}, 0, entryFactLines(key, false)};
  const std::string text = composeEntryHeader(header);
  const std::optional<EntryFacts> back = recordedEntryFacts(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->keyType, "certificate");
  EXPECT_EQ(back->facts.fingerprint, "AA:BB");
  EXPECT_EQ(back->facts.notAfter, "2031-02-03T04:05:06Z");
  EXPECT_EQ(back->facts.weak, (std::vector<std::string>{"rsa<2048", "md5-signature"}));
  EXPECT_EQ(back->facts.identity, "SHA256:abc");
  EXPECT_FALSE(back->facts.holdsPrivateKey);

  // A sealed file that is no key says so; a plaintext one keeps the plain
  // lines, as one stored before facts does.
  const std::optional<EntryFacts> none =
      recordedEntryFacts(composeEntryHeader({"x", 1, 0, {}, {}, 0, entryFactLines({}, true)}));
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->isKey());
  EXPECT_TRUE(entryFactLines({}, false).empty());
  EXPECT_FALSE(recordedEntryFacts(composeEntryHeader({"x", 1, 0, {}, {}, 0, {}})));
  EXPECT_FALSE(recordedEntryFacts("file=x\nsize=1\nmykey_type=private_key\n#DATA_BEGIN\n"));
}

// ---- key files made with OpenSSL ---------------------------------------

template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;

template <typename Write>
std::string written(Write write) {
  const Bio bio(BIO_new(BIO_s_mem()));
  EXPECT_EQ(write(bio.get()), 1);
  char* data = nullptr;
  const long length = BIO_get_mem_data(bio.get(), &data);
  return std::string(data, static_cast<std::size_t>(length));
}

std::string certificateEnding(EVP_PKEY* key, std::int64_t notAfter, long serial) {
  Certificate cert(X509_new());
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
  ASN1_TIME_set(X509_getm_notBefore(cert.get()), static_cast<time_t>(kNow - 365 * kDay));
  ASN1_TIME_set(X509_getm_notAfter(cert.get()), static_cast<time_t>(notAfter));
  X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("keyhold"), -1, -1, 0);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(cert.get()));
  X509_set_pubkey(cert.get(), key);
  EXPECT_GT(X509_sign(cert.get(), key, nullptr), 0);
  return written([&](BIO* b) { return PEM_write_bio_X509(b, cert.get()); });
}

// The directory every vault case stores, by name, in byte order.
const std::vector<std::pair<std::string, std::string>>& keyFiles() {
  static const std::vector<std::pair<std::string, std::string>> files = [] {
    const Key ed(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    const Key rsa(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(1024)));
    const std::string rsaPem = written(
        [&](BIO* b) { return PEM_write_bio_PrivateKey(b, rsa.get(), nullptr, nullptr, 0, nullptr, nullptr); });
    return std::vector<std::pair<std::string, std::string>>{
        {"a_expired.crt", certificateEnding(ed.get(), kNow - kDay, 1)},
        {"b_soon.crt", certificateEnding(ed.get(), kNow + 10 * kDay, 2)},
        {"c_later.crt", certificateEnding(ed.get(), kNow + 100 * kDay, 3)},
        {"d_weak.pem", rsaPem},
        {"e_weak.pub", written([&](BIO* b) { return PEM_write_bio_PUBKEY(b, rsa.get()); })},
        {"f_copy.pem", rsaPem},
        {"g_notes.txt", "not a key\n"},
    };
  }();
  return files;
}

const std::string kFindings =
    "1  a_expired.crt  expired  2029-12-31T00:00:00Z\n"
    "1  b_soon.crt  expiring  2030-01-11T00:00:00Z\n"
    "1  d_weak.pem  weak  rsa<2048\n"
    "1  e_weak.pub  weak  rsa<2048\n"
    "1  f_copy.pem  weak  rsa<2048\n"
    "1  f_copy.pem  duplicate  mesma chave que d_weak.pem (importacao 1)\n";

void writeKeyDirectory() {
  fs::create_directory("keys");
  for (const auto& [name, bytes] : keyFiles()) writeFile("keys/" + name, bytes);
}

const std::string kPassphrase = "correct horse battery staple";

// keyhold with the passphrase read from ./pass, or with no source at all.
RunResult keyhold(const std::vector<std::string>& args, bool withPassphrase = true, const std::string& input = "") {
  std::vector<std::string> argv = {"env", "-u", "KEYHOLD_PASSPHRASE_FILE"};
  // Set only for a test's encrypted vault: the variable alone makes add create one.
  if (withPassphrase && fs::exists("pass"))
    argv.push_back("KEYHOLD_PASSPHRASE_FILE=" + (fs::current_path() / "pass").string());
  argv.insert(argv.end(), {"setsid", "-w", testing_support::keyholdBinary()});
  argv.insert(argv.end(), args.begin(), args.end());
  return runProgram(argv, input);
}

// One import of keyFiles() as versions before facts wrote it: no key lines,
// and in an encrypted vault each file sealed bound to its name, without an
// authenticator.
void appendImportWithoutFacts(bool sealed) {
  std::optional<vault_crypto::VaultKey> key;
  if (sealed) {
    std::optional<VaultFile> file = VaultFile::open("vault.khv");
    vault_crypto::PassphraseSources passphrases;
    passphrases.file = "pass";
    key.emplace(unlockVault(readVaultKeyLines(*file).value(), passphrases));
  }
  std::error_code error;
  std::optional<VaultAppender> vault = VaultAppender::prepare("vault.khv", error);
  ASSERT_TRUE(vault && !vault->lock());
  vault->beginImport("2029-06-01 10:00:00", "keys");
  for (const auto& [name, bytes] : keyFiles()) {
    std::string stored = bytes;
    if (key) {
      vault_crypto::Sealer sealer(*key, name);
      std::vector<char> out;
      sealer.push(std::span<const char>(bytes.data(), bytes.size()), out);
      sealer.finish(out);
      stored.assign(out.begin(), out.end());
    }
    vault->beginEntry(EntryHeader{name, stored.size(), computeCrc32(stored), {},
                                  key ? std::string(vault_crypto::kCipherName) : std::string(), bytes.size()});
    vault->appendData(stored);
    vault->endEntry();
  }
  vault->endImport();
  vault->commit();
}

struct Audited {
  CommandResult result;
  std::string out, err;
};

Audited audit(AuditOptions options, bool withPassphrase) {
  std::ostringstream out, err;
  vault_crypto::PassphraseSources passphrases;
  if (withPassphrase) passphrases.file = (fs::current_path() / "pass").string();
  passphrases.openTerminal = [] { return nullptr; };
  options.now = kNow;
  options.passphrases = &passphrases;
  const CommandResult result = auditVault(Console{out, err, false, false}, options);
  return {result, out.str(), err.str()};
}

enum class Vault { Plain, Encrypted };

TEST(Audit, FindsTheSameInEveryVaultWhereFactsCanBeRead) {
  struct Case {
    const char* what;
    Vault vault;
    bool recorded;  // imported by this version
    bool open;      // --open
    bool passphrase;
  };
  const Case cases[] = {
      {"plaintext, facts recorded", Vault::Plain, true, false, false},
      {"encrypted, facts recorded, no passphrase", Vault::Encrypted, true, false, false},
      {"plaintext, earlier import read from its content", Vault::Plain, false, false, false},
      {"encrypted, earlier import opened with --open", Vault::Encrypted, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile("pass", kPassphrase + "\n");
    writeKeyDirectory();
    if (c.vault == Vault::Encrypted) {
      ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
    }
    if (c.recorded) {
      const RunResult add = keyhold({"add", "keys"});
      ASSERT_EQ(add.status, 0) << add.err;
    } else {
      appendImportWithoutFacts(c.vault == Vault::Encrypted);
    }
    const Audited found = audit(AuditOptions{.open = c.open}, c.passphrase);
    EXPECT_EQ(found.out, kFindings);
    EXPECT_EQ(found.err, "");
    EXPECT_EQ(found.result, CommandResult::Incomplete);
  }
}

TEST(Audit, AnEncryptedVaultsEarlierImportIsCountedUnlessOpened) {
  ScratchDir dir;
  writeFile("pass", kPassphrase + "\n");
  writeKeyDirectory();
  ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
  appendImportWithoutFacts(true);
  // No passphrase source at all: none is asked for.
  const Audited found = audit(AuditOptions{.json = true}, false);
  EXPECT_EQ(found.out, "{\"findings\":[],\"not_examined\":7}\n");
  EXPECT_EQ(found.err,
            "[Keyhold] 7 arquivo(s) guardado(s) sem os fatos da chave nao examinado(s); --open os abre com a senha\n");
  EXPECT_EQ(found.result, CommandResult::Completed);
  // Asked to open them, a missing passphrase is an error, not a clean audit.
  EXPECT_ANY_THROW(audit(AuditOptions{.open = true}, false));
}

TEST(Audit, JsonWindowAndNewestCopyOnly) {
  ScratchDir dir;
  writeKeyDirectory();
  ASSERT_EQ(keyhold({"add", "keys"}).status, 0);
  // A second import replaces the expired certificate and the copy: only the
  // newest copy of a name counts.
  fs::remove_all("keys");
  fs::create_directory("keys");
  writeFile("keys/a_expired.crt", keyFiles()[2].second);
  writeFile("keys/f_copy.pem", "no longer a key\n");
  ASSERT_EQ(keyhold({"add", "keys"}).status, 0);

  const Audited found = audit(AuditOptions{.withinDays = 5, .json = true}, false);
  EXPECT_EQ(found.out,
            "{\"findings\":[\n"
            "{\"import\":1,\"name\":\"d_weak.pem\",\"kind\":\"weak\",\"weak\":[\"rsa<2048\"]},\n"
            "{\"import\":1,\"name\":\"e_weak.pub\",\"kind\":\"weak\",\"weak\":[\"rsa<2048\"]},\n"
            "{\"import\":2,\"name\":\"a_expired.crt\",\"kind\":\"duplicate\",\"same_as\":{\"import\":1,\"name\":"
            "\"c_later.crt\"}}\n"
            "],\"not_examined\":0}\n");
  EXPECT_EQ(found.result, CommandResult::Incomplete);

  // Nothing to report: exit status 0, and an empty list.
  ScratchDir clean;
  writeFile("vault.khv", "");
  const Audited empty = audit(AuditOptions{.json = true}, false);
  EXPECT_EQ(empty.out, "{\"findings\":[],\"not_examined\":0}\n");
  EXPECT_EQ(empty.result, CommandResult::Completed);
  ScratchDir none;
  EXPECT_EQ(audit(AuditOptions{}, false).result, CommandResult::Refused);
}

// ---- import and files ----------------------------------------------------

TEST(KeyFactsAtImport, WeakKeysAreWarnedOfAndStoredAndFilesShowsTheFacts) {
  ScratchDir dir;
  writeKeyDirectory();
  const RunResult add = keyhold({"add", "keys"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_EQ(add.err,
            "[Keyhold] Aviso: d_weak.pem: chave fraca (rsa<2048)\n"
            "[Keyhold] Aviso: e_weak.pub: chave fraca (rsa<2048)\n"
            "[Keyhold] Aviso: f_copy.pem: chave fraca (rsa<2048)\n");
  const std::string json = keyhold({"files", "--json"}).out;
  EXPECT_THAT(json, HasSubstr("\"name\":\"b_soon.crt\",\"size\":" + std::to_string(keyFiles()[1].second.size()) +
                              ",\"plain_size\":null,"));
  EXPECT_THAT(json, HasSubstr(",\"bits\":256,\"not_after\":\"2030-01-11T00:00:00Z\",\"weak\":[]}"));
  EXPECT_THAT(json, HasSubstr("\"role\":\"\",\"fingerprint\":null,\"bits\":null,\"not_after\":null,\"weak\":null}"));
  EXPECT_THAT(json, HasSubstr(",\"bits\":1024,\"not_after\":null,\"weak\":[\"rsa<2048\"]}"));
  // The text columns: fingerprint, bits, end and weak reasons before the name.
  const std::vector<std::string> lines = testing_support::linesOf(keyhold({"files"}).out);
  ASSERT_EQ(lines.size(), keyFiles().size());
  EXPECT_THAT(lines[1], testing::MatchesRegex(".*  [0-9A-F:]{95}   256  2030-01-11T00:00:00Z  -         b_soon\\.crt"));
  EXPECT_THAT(lines[3], testing::MatchesRegex(".*  SHA256:[A-Za-z0-9+/]{43} +1024  -  +rsa<2048  d_weak\\.pem"));
}

TEST(KeyFactsAtImport, ASealedEntryShowsItsPlainSizeAndWarningsWaitForTheRightPassphrase) {
  ScratchDir dir;
  writeFile("pass", kPassphrase + "\n");
  writeKeyDirectory();
  ASSERT_EQ(keyhold({"init", "--encrypt"}).status, 0);
  writeFile("pass", "wrong\n");
  const RunResult wrong = keyhold({"add", "keys"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, testing::Not(HasSubstr("chave fraca")));
  writeFile("pass", kPassphrase + "\n");
  const RunResult add = keyhold({"add", "keys"});
  ASSERT_EQ(add.status, 0) << add.err;
  EXPECT_THAT(add.err, HasSubstr("[Keyhold] Aviso: d_weak.pem: chave fraca (rsa<2048)\n"));
  const std::string& pem = keyFiles()[3].second;
  EXPECT_THAT(keyhold({"files", "--json"}, false).out,
              HasSubstr("\"name\":\"d_weak.pem\",\"size\":" + std::to_string(vault_crypto::sealedSize(pem.size())) +
                        ",\"plain_size\":" + std::to_string(pem.size()) + ","));
}

TEST(ImportOrder, QuestionsAndEntriesFollowTheByteOrderOfNames) {
  ScratchDir dir;
  fs::create_directory("d");
  // Made in an order of their own: a directory lists them in another.
  const std::vector<std::string> names = {"b.dat", "Z.dat", "a.dat", "_.dat", "B.dat", "\xc3\xa9.dat", "1.dat"};
  for (const std::string& name : names) writeFile("d/" + name, name);
  const RunResult add = keyhold({"add", "d"}, true, "one\ntwo\nthree\nfour\nfive\nsix\nseven\n");
  ASSERT_EQ(add.status, 0) << add.err;
  const std::vector<std::string> inOrder = {"1.dat", "B.dat", "Z.dat", "_.dat", "a.dat", "b.dat", "\xc3\xa9.dat"};
  std::string asked;
  for (std::size_t at = add.out.find("Arquivo "); at != std::string::npos; at = add.out.find("Arquivo ", at + 1))
    asked += add.out.substr(at + 8, add.out.find(' ', at + 8) - at - 8) + ";";
  std::string expectedAsked, expectedStored;
  const char* answers[] = {"one", "two", "three", "four", "five", "six", "seven"};
  for (std::size_t i = 0; i < inOrder.size(); ++i) {
    expectedAsked += inOrder[i] + ";";
    char crc[9];
    std::snprintf(crc, sizeof crc, "%08X", static_cast<unsigned>(computeCrc32(inOrder[i])));
    expectedStored += "\"name\":\"" + inOrder[i] + "\",\"size\":" + std::to_string(inOrder[i].size()) +
                      ",\"plain_size\":null,\"crc32\":\"" + crc + "\",\"tool\":\"UnknownTool\",\"scheme\":\"" +
                      answers[i] + "\"";
  }
  EXPECT_EQ(asked, expectedAsked);
  std::string stored;
  const std::string json = keyhold({"files", "--json"}).out;
  for (std::size_t at = json.find("\"name\""); at != std::string::npos; at = json.find("\"name\"", at + 1))
    stored += json.substr(at, json.find(",\"type\"", at) - at);
  EXPECT_EQ(stored, expectedStored);
  // No key among them: `files` keeps its eight columns and the name.
  for (const std::string& line : testing_support::linesOf(keyhold({"files"}).out)) {
    std::istringstream words(line);
    std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
    EXPECT_EQ(fields.size(), 10U) << line;  // the date-time is two
  }
}

}  // namespace
