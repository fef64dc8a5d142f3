// The debris a killed writer leaves at the vault's end, told apart from
// everything else a vault can end with.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "vault/vault_source.hpp"
#include "vault/vault_tail.hpp"
#include "vault_fixtures.hpp"

using fixtures::blockHead;
using fixtures::entry;
using fixtures::kBlockEnd;

namespace {

const std::string kWhole = blockHead() + entry("a.key", "first key") + kBlockEnd;
const std::string kBadCrc = "DEADBEEF";
const std::string kKeyLines = "kdf=argon2id\nkdf_salt=00\nkey_check=00\n";

// An encrypted import's entry as the writer leaves it before filling: the
// CRC's place held, the data's room reserved (zeros), the trailer written.
std::string reservedEntry(const std::string& name, std::size_t size) {
  return "file=" + name + "\nsize=" + std::to_string(size) +
         "\ncrc32=00000000\ncipher=xchacha20poly1305-secretstream\nplain_size=3\n#DATA_BEGIN\n" +
         std::string(size, '\0') + "\n#DATA_END\n";
}

struct TailCase {
  const char* what;
  std::string vault;
  std::optional<std::size_t> cut;  // where the debris begins; nothing when the vault must stay whole
};

TEST(VaultTail, OnlyAnUnfinishedLastImportIsDebris) {
  const std::string second = blockHead("2026-01-04 09:00:00") + entry("b.key", "second key data");
  const std::string dataCut = blockHead() + "file=c\nsize=100\ncrc32=0\n#DATA_BEGIN\n" + std::string(40, 'x');
  // Data that itself looks like a block's first lines, cut short: the reader
  // may take it for a block, the debris still starts at the real one.
  const std::string forged = blockHead() + "file=f\nsize=500\ncrc32=0\n#DATA_BEGIN\n" + blockHead() + "file=g\n";
  const std::string damagedSize = blockHead() + "file=d\nsize=9999\ncrc32=0\n#DATA_BEGIN\nshort\n#DATA_END\n" + kBlockEnd;
  const std::vector<TailCase> cases = {
      {"empty vault", "", std::nullopt},
      {"whole imports", kWhole + kWhole, std::nullopt},
      {"whole, without the blank line", kWhole.substr(0, kWhole.size() - 1), std::nullopt},
      {"cut in the block's first line", kWhole + "#ENTRY_BEG", kWhole.size()},
      {"cut in the block's header lines", kWhole + "#ENTRY_BEGIN\ndateti", kWhole.size()},
      {"cut in an entry's header lines", kWhole + blockHead() + "file=b.key\nsize=1", kWhole.size()},
      {"cut after #DATA_BEGIN", kWhole + blockHead() + "file=b\nsize=3\ncrc32=0\n#DATA_BEGIN\n", kWhole.size()},
      {"cut inside data", kWhole + dataCut, kWhole.size()},
      {"cut inside the data's trailer", kWhole + second.substr(0, second.size() - 4), kWhole.size()},
      {"cut right after #DATA_END", kWhole + second, kWhole.size()},
      {"cut in the closing marker", kWhole + second + "#ENTRY_E", kWhole.size()},
      {"cut inside a second entry", kWhole + second + "file=c\nsize=10\ncrc32=0\n#DATA_BEGIN\nabc", kWhole.size()},
      {"only the first import, cut", dataCut, 0},
      {"encrypted, room reserved and never filled",
       kKeyLines + kWhole + blockHead() + reservedEntry("x", 64) + reservedEntry("y", 64), kKeyLines.size() + kWhole.size()},
      {"encrypted, cut while reserving", kKeyLines + blockHead() + "file=x\nsize=64\ncrc32=00000000\n#DATA_BEGIN\n" +
                                             std::string(30, '\0'),
       kKeyLines.size()},
      {"forged block inside data cut short", kWhole + forged, kWhole.size()},
      // Never cut: what verify must report stays.
      {"stray bytes after whole imports", kWhole + "garbage", std::nullopt},
      {"stray line after whole imports", kWhole + "garbage\n", std::nullopt},
      {"whole import with a wrong size", kWhole + damagedSize, std::nullopt},
      {"wrong size, then stray bytes", kWhole + damagedSize + "tail", std::nullopt},
      {"damaged marker in an unfinished import", kWhole + blockHead() + "file=b\nsize=3\ncrc32=0\n#DATA_BEGIN\nabc\n#DATA_EMD\n",
       std::nullopt},
      {"unknown line in an unfinished import", kWhole + blockHead() + "Garbage Line\nfile=b\nsize=1", std::nullopt},
      {"whole import with a bad checksum", kWhole + blockHead() + entry("z", "zzz", "", &kBadCrc) + kBlockEnd,
       std::nullopt},
  };
  for (const TailCase& test : cases) {
    SCOPED_TRACE(test.what);
    MemoryVault vault(test.vault);
    EXPECT_EQ(interruptedImportStart(vault), test.cut);
  }
}

}  // namespace
