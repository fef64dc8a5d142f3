// verify, files, cat and restore end to end with the built binary.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "ops/vault_files.hpp"
#include "test_support.hpp"
#include "vault_fixtures.hpp"

namespace fs = std::filesystem;
using namespace fixtures;
using testing::HasSubstr;
using testing::StartsWith;
using testing_support::readFile;
using testing_support::runKeyhold;
using testing_support::runProgram;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

// Handed to entry() as the recorded checksum, so that entry's data fails verification. Verify
// quotes it back as the stored value, next to the one it computed.
const std::string kBadCrc = "DEADBEEF";
// The length is passed explicitly because the literal holds NUL bytes, which would end a plain
// C-string constructor early. The count is 3 + 1 + 4 + 1 + 3 + 1 + 3 + 1 + 5 + 1 = 23, the size
// restore reports for bin.
const std::string kBinary("key\0with\0nul\nand lines\n", 23);

// Three imports: k.prv twice (the second copy damaged in the third import).
std::string threeImports() {
  // Imports 1 and 2 hold two sound files each, and import 3 holds only a damaged k.prv. Verify
  // therefore counts 5 files, but only 5 + 6 + 6 + 23 = 40 checked bytes.
  return blockHead("t1", "o1") + entry("k.prv", "first") + entry("-dash", "dashed") + kBlockEnd +
         blockHead("t2", "o2") + entry("k.prv", "second") + entry("bin", kBinary) + kBlockEnd +
         blockHead("t3", "o3") + entry("k.prv", "third", "", &kBadCrc) + kBlockEnd;
}

TEST(AddedCommands, UsageErrorsAreOneLineThenTheUsage) {
  ScratchDir dir;
  // A readable vault is in place, so each failure below comes from the arguments rather than from
  // a missing vault.
  writeFile("vault.khv", threeImports());
  // The first line speaks the command line's language, whoever found the fault.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"verify", "--bogus"}, "argumento inesperado: --bogus"},
      {{"verify", "extra"}, "argumento inesperado: extra"},
      {{"files", "--jsn"}, "argumento inesperado: --jsn"},
      {{"files", "x"}, "argumento inesperado: x"},
      {{"cat"}, "falta o argumento nome_arquivo"},
      {{"cat", "k.prv", "--import"}, "falta o valor da opcao --import"},
      {{"cat", "k.prv", "--import", "0"}, "numero de importacao invalido: 0"},
      {{"cat", "k.prv", "--import", "2x"}, "numero de importacao invalido: 2x"},
      {{"cat", "-x"}, "falta o argumento nome_arquivo"},
      {{"restore"}, "falta o argumento importacao"},
      {{"restore", "0"}, "numero de importacao invalido: 0"},
      {{"restore", "one"}, "numero de importacao invalido: one"},
      {{"restore", "1", "d", "extra"}, "argumento inesperado: extra"}};
  for (const auto& [args, message] : cases) {
    SCOPED_TRACE(testing::PrintToString(args));
    const auto run = runKeyhold(args);
    // Status 2 marks a usage error, apart from status 1, which verify, cat and restore use for
    // problems they find.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, StartsWith("keyhold " + args[0] + ": " + message + "\n"));
    // If stderr had no newline, find returns npos and npos + 1 wraps to 0, so rest is the whole
    // text and the next check fails.
    const std::string rest = run.err.substr(run.err.find('\n') + 1);
    // The usage text writes "Keyhold" capitalised, while the error line above uses the lower-case
    // command name.
    EXPECT_THAT(rest, StartsWith("Usage: Keyhold " + args[0]));
  }
  // --help prints the usage to stdout with status 0, unlike a usage error, which prints it to
  // stderr with status 2.
  for (const std::string command : {"verify", "files", "cat", "restore"}) {
    const auto run = runKeyhold({command, "--help"});
    EXPECT_EQ(run.status, 0);
    EXPECT_THAT(run.out, StartsWith("Usage: Keyhold " + command));
  }
  // No rejected command line, restore ones included, may have created the default restore
  // directory.
  EXPECT_FALSE(fs::exists("restore"));
}

TEST(Verify, SaysEveryProblemOnceAndExitsOneForAnyOfThem) {
  struct Case {
    std::string name;
    std::string vault;
    std::vector<std::string> problems;  // each a line's start
    std::string summary;
  };
  const std::string sound = blockHead("t1", "o1") + entry("a", "abc") + kBlockEnd;
  // Many entries checked side by side: their problems still come in vault order.
  std::string many = blockHead("t1", "o1");
  std::vector<std::string> manyProblems;
  // The prefix every problem line in this import carries; it switches to import 2 once the junk is
  // inserted at i == 19.
  std::string label = "importacao 1 (t1 | o1): ";
  for (int i = 0; i < 40; ++i) {
    const std::string name = "key" + std::to_string(i);
    // The bad entries are i = 3, 10, 17 in import 1 and 24, 31, 38 in import 2.
    const bool bad = i % 7 == 3;  // six of them
    // Sizes run 1000 to 1039, so the whole is 40780 bytes. Take away the six bad ones (1003 + 1010
    // + 1017 + 1024 + 1031 + 1038 = 6123) and 34657 checked bytes are left.
    many += entry(name, std::string(1000 + i, 'k'), "", bad ? &kBadCrc : nullptr);
    if (bad) manyProblems.push_back(label + name + ": checksum nao confere");
    if (i == 19) {
      many += kBlockEnd + "junk\n" + blockHead("t2", "o2");
      // The junk sits between the two imports, so its line has no import label. Its offset is left
      // unchecked; it must simply come between key17's problem and key24's.
      manyProblems.push_back("trecho danificado no byte ");
      label = "importacao 2 (t2 | o2): ";
    }
  }
  many += kBlockEnd;
  // In the torn case, the half-written entry gives two problems: the damaged range, and data
  // shorter than declared (4 of 100 bytes). The cut file still counts among the 2 files.
  const std::vector<Case> cases = {
      {"sound", sound + blockHead("t2", "o2") + kBlockEnd, {}, "2 importacoes, 1 arquivos, 3 bytes conferidos, 0 problemas"},
      {"a flipped byte", threeImports(),
       {"importacao 3 (t3 | o3): k.prv: checksum nao confere (crc32 gravado DEADBEEF, calculado "},
       "3 importacoes, 5 arquivos, 40 bytes conferidos, 1 problemas"},
      {"a torn last import", sound + blockHead("t2", "o2") + "file=cut\nsize=100\ncrc32=0\n#DATA_BEGIN\nhalf",
       {"importacao 2 (t2 | o2): trecho danificado no byte ",
        "importacao 2 (t2 | o2): cut: dados mais curtos que o declarado (100 bytes declarados, 4 presentes)"},
       "2 importacoes, 2 arquivos, 3 bytes conferidos, 2 problemas"},
      {"stray bytes between imports", sound + "junk\n" + sound,
       {"trecho danificado no byte 102 (5 bytes): bytes fora do formato"},
       "2 importacoes, 2 arquivos, 6 bytes conferidos, 1 problemas"},
      {"many entries, some damaged", many, manyProblems, "2 importacoes, 40 arquivos, 34657 bytes conferidos, 7 problemas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile("vault.khv", c.vault);
    const auto run = runKeyhold({"verify"});
    // One problem of any kind is enough for status 1; with none the status is 0.
    EXPECT_EQ(run.status, c.problems.empty() ? 0 : 1);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < run.out.size(); at = run.out.find('\n', at) + 1)
      lines.push_back(run.out.substr(at, run.out.find('\n', at) - at));
    // Each problem takes exactly one line, in vault order, and the summary line always comes last.
    ASSERT_EQ(lines.size(), c.problems.size() + 1) << run.out;
    for (std::size_t i = 0; i < c.problems.size(); ++i) EXPECT_THAT(lines[i], StartsWith(c.problems[i]));
    EXPECT_EQ(lines.back(), "[Keyhold] Verificado: " + c.summary);
    // Verify only reads: the vault must be byte for byte unchanged whatever it found.
    EXPECT_EQ(readFile("vault.khv"), c.vault);
  }
  ScratchDir empty;
  // The fresh directory has no vault at all, and that also ends with status 1.
  EXPECT_EQ(runKeyhold({"verify"}).status, 1);
}

// --json: the same findings, as one object a program can read, and the same
// exit status. Each problem as "import|offset|kind|text" once parsed.
TEST(Verify, JsonGivesTheSameFindingsAsOneObject) {
  const std::string sound = blockHead("t1", "o1") + entry("a", "abc") + kBlockEnd;
  const std::string bad = threeImports();
  std::string unframed = entry("u", "abc");
  // Turning the newline after the data into CR LF leaves the declared size correct, but the data
  // is no longer framed exactly. That gives the unframed kind and 0 bytes checked.
  unframed.replace(unframed.find("abc\n"), 4, "abc\r\n");
  const std::string torn = sound + blockHead("t2", "o2") + "file=cut\nsize=100\ncrc32=0\n#DATA_BEGIN\nhalf";
  struct Case {
    std::string name;
    std::string vault;
    std::string counts;                  // "imports files bytes_checked"
    std::vector<std::string> problems;   // "import|offset|kind"
  };
  // The offsets come from the fixture text itself. Checksum and short_data point at the data's
  // first byte, and the torn range starts where the second import begins. The stray bytes belong
  // to no import, so their import is JSON null, which Python prints as None.
  const std::vector<Case> cases = {
      {"sound", sound, "1 1 3", {}},
      {"a flipped byte", bad, "3 5 40",
       {"3|" + std::to_string(bad.find("third")) + "|checksum"}},
      {"a torn last import", torn, "2 2 3",
       {"2|" + std::to_string(sound.size()) + "|damaged_range",
        "2|" + std::to_string(torn.find("half")) + "|short_data"}},
      {"stray bytes between imports", sound + "junk\n" + sound, "2 2 6", {"None|102|damaged_range"}},
      {"data not framed exactly", blockHead("t1", "o1") + unframed + kBlockEnd, "1 1 0",
       {"1|" + std::to_string(blockHead("t1", "o1").size() + unframed.find("abc")) + "|unframed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    writeFile("vault.khv", c.vault);
    const auto lines = runKeyhold({"verify"});
    // Both modes run on the same vault, so their exit statuses and their texts can be compared
    // directly.
    const auto json = runKeyhold({"verify", "--json"});
    EXPECT_EQ(json.status, lines.status);
    EXPECT_EQ(json.err, "");
    writeFile("verify.json", json.out);
    // Python checks that the output is a single line ending in a closing brace. It then prints the
    // counts, each problem's import, offset and kind, and finally each problem's text.
    const auto parsed = runProgram(
        {"python3", "-c",
         "import json, sys\n"
         "text = open('verify.json').read()\n"
         "assert text.endswith('}\\n') and text.count('\\n') == 1, 'one line'\n"
         "v = json.loads(text)\n"
         "print(v['imports'], v['files'], v['bytes_checked'], v['encrypted'], v['authenticated'])\n"
         "for p in v['problems']: print('%s|%s|%s' % (p['import'], p['offset'], p['kind']))\n"
         "for p in v['problems']: print(p['text'])\n"});
    ASSERT_EQ(parsed.status, 0) << parsed.err << json.out;
    // A plain vault reports encrypted as false and authenticated as null.
    std::string expected = c.counts + " False None\n";
    for (const auto& p : c.problems) expected += p + "\n";
    // The texts are the lines, the summary left out.
    expected += lines.out.substr(0, lines.out.rfind("[Keyhold] Verificado: "));
    EXPECT_EQ(parsed.out, expected);
  }
}

TEST(Files, AlignedColumnsWithTheNameLast) {
  ScratchDir dir;
  writeFile("vault.khv", blockHead("2026-01-03 11:40:06", "keys") + entry("kyber.prv", "abc", "Orvane|ML-KEM-1024|private_key|client") +
                             kBlockEnd + blockHead("2026-01-04 09:00:00", "more") + entry("a name with spaces", std::string(12345, 'x')) +
                             kBlockEnd);
  // The summary alone does not fill the single fields; a real import writes both.
  std::string vault = readFile("vault.khv");
  // The single fields go in just before smart_summary=, which is where files reads them from.
  vault.insert(vault.find("smart_summary="), "smart_tool=Orvane\nsmart_scheme=ML-KEM-1024\nsmart_type=private_key\nsmart_role=client\n");
  writeFile("vault.khv", vault);
  const auto run = runKeyhold({"files"});
  EXPECT_EQ(run.status, 0) << run.err;
  // Sizes are right-aligned to the widest value, 12345. Missing single fields print as "-", padded
  // to their column's width, and the name always comes last, even when it holds spaces.
  EXPECT_EQ(run.out,
            "1  2026-01-03 11:40:06      3  352441C2  Orvane  ML-KEM-1024  private_key  client  kyber.prv\n"
            "2  2026-01-04 09:00:00  12345  " + crcHex(computeCrc32(std::string(12345, 'x'))) +
                "  -       -            -            -       a name with spaces\n");
}

// A vault with more rows than are kept is read twice: the same lines, the
// columns as wide, and its damage said once.
TEST(Files, ReadingTwiceForManyRowsGivesTheSameLines) {
  ScratchDir dir;
  std::string vault = threeImports() + "stray bytes\n" + blockHead("t4", "o4");
  // Names are k0.pub, k997.pub and so on, and sizes are i * 31, so k0.pub is empty.
  for (int i = 0; i < 40; ++i) vault += entry("k" + std::to_string(i * 997) + ".pub", std::string(i * 31, 'k'));
  writeFile("vault.khv", vault + kBlockEnd);
  std::ostringstream keptOut, keptErr, twiceOut, twiceErr;
  ASSERT_EQ(listFiles(Console{keptOut, keptErr}, false), CommandResult::Completed);
  // The two calls differ only in the third argument, and their stdout and stderr must match
  // exactly.
  ASSERT_EQ(listFiles(Console{twiceOut, twiceErr}, false, 1), CommandResult::Completed);
  EXPECT_EQ(twiceOut.str(), keptOut.str());
  EXPECT_EQ(twiceErr.str(), keptErr.str());
  // The stray bytes are reported on stderr as damage, while the rows themselves still print on
  // stdout.
  EXPECT_THAT(keptErr.str(), HasSubstr("danificado"));
  // That is 45 rows: 5 from the first three imports and 40 from the fourth.
  EXPECT_EQ(testing_support::linesOf(keptOut.str()).size(), 45U);
}

TEST(Files, JsonIsValidAndLosslessForAnyBytes) {
  ScratchDir dir;
  // The names hold a quote and a backslash, a tab, valid UTF-8, a Latin-1 byte that is not valid
  // UTF-8, and an escape sequence.
  const std::vector<std::string> names = {"plain.key", "with space", "quote\"and\\backslash", "tab\there",
                                          "produ\xC3\xA7\xC3\xA3o.key", "latin1 \xE9t\xE9", "\x1b[31mred"};
  // The origin ends in the byte 0xFF, which is not valid UTF-8; it must still come back unchanged
  // through os.fsencode.
  std::string vault = blockHead("t", "o\xFF");
  for (const auto& name : names) vault += entry(name, "x");
  writeFile("vault.khv", vault + kBlockEnd);
  const auto run = runKeyhold({"files", "--json"});
  ASSERT_EQ(run.status, 0) << run.err;
  writeFile("files.json", run.out);
  // Python's parser is strict JSON; surrogate escapes give the bytes back.
  const auto check = runProgram(
      {"python3", "-c",
       "import json, os, sys\n"
       "rows = json.load(open('files.json'))\n"
       "for row in rows:\n"
       "    sys.stdout.buffer.write(os.fsencode(row['name']) + b'|' + os.fsencode(row['origin']) + b'|' +\n"
       "        str(row['import']).encode() + b'|' + str(row['size']).encode() + b'|' + row['crc32'].encode() + b'\\n')\n"});
  ASSERT_EQ(check.status, 0) << check.err;
  std::string expected;
  // Every row belongs to import 1 and holds the one byte "x".
  for (const auto& name : names) expected += name + "|o\xFF|1|1|8CDC1683\n";
  EXPECT_EQ(check.out, expected);

  ScratchDir empty;
  writeFile("vault.khv", "");
  // An empty vault gives an empty JSON array, not an error.
  EXPECT_EQ(runKeyhold({"files", "--json"}).out, "[]\n");
}

TEST(Cat, WritesTheCheckedBytesAndNothingElse) {
  ScratchDir dir;
  writeFile("vault.khv", threeImports());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
    std::string errStart;
  };
  // Without --import, cat returns the oldest copy, "first", and a hint on stderr points to a newer
  // one. --import=last picks import 3, whose copy is damaged, so stdout stays empty. The "--"
  // makes "-dash" a name rather than an option.
  const std::vector<Case> cases = {
      {{"cat", "bin"}, 0, kBinary, ""},
      {{"cat", "k.prv"}, 0, "first",
       "[Keyhold] Ha uma copia mais nova de k.prv na importacao 2: keyhold cat k.prv --import 2\n"},
      {{"cat", "k.prv", "--import", "2"}, 0, "second", ""},
      // The newest copy is damaged: an older one is another key, never handed back instead.
      {{"cat", "--import=last", "k.prv"}, 1, "", "Erro: Dados corrompidos no vault para k.prv"},
      {{"cat", "k.prv", "--import", "3"}, 1, "", "Erro: Dados corrompidos no vault para k.prv"},
      {{"cat", "k.prv", "--import", "9"}, 1, "", "[Keyhold] Arquivo k.prv nao encontrado na importacao 9."},
      {{"cat", "absent"}, 1, "", "[Keyhold] Arquivo absent nao encontrado no vault."},
      {{"cat", "--", "-dash"}, 0, "dashed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const auto run = runKeyhold(c.args);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, c.out);
    // When no message is expected, stderr must stay completely empty, so nothing but the file's
    // bytes comes out.
    if (c.errStart.empty()) {
      EXPECT_EQ(run.err, "");
    } else {
      EXPECT_THAT(run.err, StartsWith(c.errStart));
    }
  }
  EXPECT_FALSE(fs::exists("restore"));
}

TEST(Restore, EveryFileOfTheImportNeverOverwriting) {
  ScratchDir dir;
  writeFile("vault.khv", threeImports());
  auto run = runKeyhold({"restore", "2", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out,
            "[Keyhold] Restaurado: out/k.prv (6 bytes)\n"
            "[Keyhold] Restaurado: out/bin (23 bytes)\n"
            "[Keyhold] Importacao 2 (t2 | o2): 2 de 2 arquivos restaurados em out\n");
  EXPECT_EQ(readFile("out/bin"), kBinary);
  // The directory is created 0700 and each restored file 0600.
  EXPECT_EQ(fs::status("out").permissions(), fs::perms::owner_all);
  EXPECT_EQ(fs::status("out/bin").permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // Again, with a link planted at one name: nothing is overwritten or followed.
  writeFile("victim", "keep");
  fs::remove("out/bin");
  // out/bin becomes a link to victim, one level up, before the same import is restored again.
  fs::create_symlink("../victim", "out/bin");
  run = runKeyhold({"restore", "2", "out"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(readFile("out/k.prv"), "second");
  // An existing name gets a _1 suffix, placed before the extension when there is one: k_1.prv, but
  // bin_1.
  EXPECT_EQ(readFile("out/k_1.prv"), "second");
  EXPECT_EQ(readFile("out/bin_1"), kBinary);
  // The link was neither written through nor followed, so victim keeps its text.
  EXPECT_EQ(readFile("victim"), "keep");

  // The default directory, "last", and a damaged file among good ones.
  run = runKeyhold({"restore", "last"});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, StartsWith("[Keyhold] Falha ao restaurar k.prv: Dados corrompidos no vault para k.prv"));
  EXPECT_THAT(run.out, HasSubstr("0 de 1 arquivos restaurados em restore\n"));
  // The failed file leaves nothing behind, not even a partial copy.
  EXPECT_FALSE(fs::exists("restore/k.prv"));

  run = runKeyhold({"restore", "4"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "[Keyhold] Importacao 4 nao existe no vault.\n");
}

TEST(Progress, ALineOnATerminalOnlyAndErasedAtTheEnd) {
  ScratchDir dir;
  // The 24 << 20 = 25165824-byte entry gives verify enough data to report progress on.
  writeFile("vault.khv", blockHead() + entry("big", std::string(24 << 20, 'b')) + kBlockEnd);
  const auto plain = runKeyhold({"verify"});
  // Without a terminal, the progress line is never written to stderr.
  EXPECT_EQ(plain.err, "");
  // Under a terminal, standard error carries the redrawn line, then its erasure.
  const auto terminal = runProgram({"script", "-qec", testing_support::keyholdBinary() + " verify", "/dev/null"});
  EXPECT_THAT(terminal.out, HasSubstr("\r[Keyhold] verificando: "));
  // The carriage return followed by ESC [K clears the progress line just before the summary is
  // printed.
  EXPECT_THAT(terminal.out, HasSubstr("\r\x1b[K[Keyhold] Verificado: 1 importacoes"));
}

}  // namespace
