// Entries whose data the writer leaves room for and fills later (sealed
// data, sealed on its way in by several threads): once filled and given
// their CRC-32 they are what an entry written in one go is, with a "fill="
// line after the CRC that pads its digits to eight, whether the room was
// gathered with other bytes or made by lengthening the file; the header
// the writer hands back is the one in the file.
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
    std::uint32_t crc;
    std::string crcLines;  // what stands after "crc32="
  };
  const Case cases[] = {
      {"gathered", 10, 0x89ABCDEF, "89ABCDEF\nfill="},
      {"in the file", 200 << 10, 0x89ABCDEF, "89ABCDEF\nfill="},
      {"gathered, a short CRC", 10, 0xFFF, "FFF\nfill=00000"},
      {"in the file, a CRC of zero", 200 << 10, 0, "0\nfill=0000000"},
  };
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old") + fixtures::kBlockEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile("vault.khv", earlier);
    const std::string data(c.dataBytes, 'k');
    initCrcTable();

    std::error_code error;
    std::optional<VaultAppender> vault = VaultAppender::prepare("vault.khv", error);
    ASSERT_TRUE(vault);
    ASSERT_FALSE(vault->lock());
    vault->beginImport("2026-12-12 10:00:00", "keys");
    const VaultAppender::LaterEntry sealed =
        vault->appendEntryFilledLater(EntryHeader{"sealed.key", data.size(), 0, {}, {}, 0});
    vault->beginFilling();
    vault->fillData(sealed.dataOffset, data);
    const std::string header = vault->setCrc(sealed, c.crc);
    vault->endFilling();
    // What follows goes where it belongs.
    vault->beginEntry(EntryHeader{"next.key", 4, computeCrc32(std::string("next")), {}, {}, 0});
    vault->appendData("next");
    vault->endEntry();
    vault->endImport();
    vault->commit();

    const std::string written = fixtures::entry("sealed.key", data, "", &c.crcLines);
    EXPECT_EQ(readFile("vault.khv"), earlier + fixtures::blockHead("2026-12-12 10:00:00") + written +
                                         fixtures::entry("next.key", "next") + fixtures::kBlockEnd);
    EXPECT_EQ(header, written.substr(0, written.find("#DATA_BEGIN\n") + 12));
  }
}

}  // namespace
