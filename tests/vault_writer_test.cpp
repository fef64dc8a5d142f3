// Entries whose CRC-32 the writer learns only at their end: the CRC lands in
// the place the header kept for it, byte for byte as if it had been known
// from the start, and an entry whose CRC would not fit that place leaves no
// trace, whether its bytes were still gathered or already in the file.
#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"
#include "vault/vault_writer.hpp"
#include "vault_fixtures.hpp"

using testing_support::readFile;
using testing_support::ScratchDir;
using testing_support::writeFile;

namespace {

TEST(VaultWriterCrcLater, TheCrcFillsItsPlaceOrTheEntryIsCutOff) {
  struct Case {
    const char* what;
    std::size_t dataBytes;  // small ones are gathered; large ones go straight to the file
    std::uint32_t crc;
    bool fits;
  };
  const Case cases[] = {
      {"gathered, eight digits", 10, 0x89ABCDEF, true},
      {"in the file, eight digits", 200 << 10, 0x10000000, true},
      {"gathered, seven digits", 10, 0x0FFFFFFF, false},
      {"in the file, one digit", 200 << 10, 0x5, false},
  };
  const std::string earlier = fixtures::blockHead() + fixtures::entry("old.key", "old") + fixtures::kBlockEnd;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    writeFile("vault.khv", earlier);
    const std::string data(c.dataBytes, 'k');

    std::error_code error;
    std::optional<VaultAppender> vault = VaultAppender::prepare("vault.khv", error);
    ASSERT_TRUE(vault);
    ASSERT_FALSE(vault->lock());
    vault->beginImport("2026-12-12 10:00:00", "keys");
    vault->beginEntryWithCrcLater(EntryHeader{"sealed.key", data.size(), 0, {}, {}, 0});
    vault->appendData(data);
    EXPECT_EQ(vault->endEntryWithCrc(c.crc), c.fits);
    // What follows goes where it belongs in either case.
    initCrcTable();
    vault->beginEntry(EntryHeader{"next.key", 4, computeCrc32(std::string("next")), {}, {}, 0});
    vault->appendData("next");
    vault->endEntry();
    vault->endImport();
    vault->commit();

    const std::string crcText = crcHex(c.crc);
    const std::string expected = earlier + fixtures::blockHead("2026-12-12 10:00:00") +
                                 (c.fits ? fixtures::entry("sealed.key", data, "", &crcText) : "") +
                                 fixtures::entry("next.key", "next") + fixtures::kBlockEnd;
    EXPECT_EQ(readFile("vault.khv"), expected);
  }
}

}  // namespace
