// Entries whose data the writer leaves room for and fills later (sealed
// data, sealed on its way in by several threads): once filled and given
// their CRC-32 they are byte for byte what an entry written in one go is,
// whether the room was gathered with other bytes or made by lengthening the
// file, and a CRC too short for its place writes nothing there.
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "vault/vault_writer.hpp"
#include "vault_fixtures.hpp"

using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

TEST(VaultWriterFilledLater, FilledEntriesAreWhatTheFormatWrites) {
  struct Case {
    const char* what;
    std::size_t dataBytes;  // small ones are gathered; large ones lengthen the file
    bool shortCrcFirst;
  };
  const Case cases[] = {
      {"gathered", 10, false},
      {"in the file", 200 << 10, false},
      {"gathered, a short CRC first", 10, true},
      {"in the file, a short CRC first", 200 << 10, true},
  };
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old") + fixtures::kBlockEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile("vault.khv", earlier);
    const std::string data(c.dataBytes, 'k');
    initCrcTable();
    const std::uint32_t crc = 0x89ABCDEF;

    std::error_code error;
    std::optional<VaultAppender> vault = VaultAppender::prepare("vault.khv", error);
    ASSERT_TRUE(vault);
    ASSERT_FALSE(vault->lock());
    vault->beginImport("2026-12-12 10:00:00", "keys");
    const VaultAppender::LaterEntry sealed =
        vault->appendEntryFilledLater(EntryHeader{"sealed.key", data.size(), 0, {}, {}, 0});
    vault->beginFilling();
    vault->fillData(sealed.dataOffset, data);
    if (c.shortCrcFirst) {
      EXPECT_FALSE(vault->setCrc(sealed, 0x0FFFFFFF));
      EXPECT_EQ(readFile("vault.khv").substr(sealed.crcOffset, 8), "00000000");
    }
    EXPECT_TRUE(vault->setCrc(sealed, crc));
    vault->endFilling();
    // What follows goes where it belongs.
    vault->beginEntry(EntryHeader{"next.key", 4, computeCrc32(std::string("next")), {}, {}, 0});
    vault->appendData("next");
    vault->endEntry();
    vault->endImport();
    vault->commit();

    const std::string crcText = crcHex(crc);
    EXPECT_EQ(readFile("vault.khv"), earlier + fixtures::blockHead("2026-12-12 10:00:00") +
                                         fixtures::entry("sealed.key", data, "", &crcText) +
                                         fixtures::entry("next.key", "next") + fixtures::kBlockEnd);
  }
}

}  // namespace
