// What the wizard's screens show, computed without a terminal.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "i18n/translate.hpp"
#include "wizard/add_directory_flow.hpp"
#include "wizard/extract_file_flow.hpp"
#include "wizard/group_browser_view.hpp"

namespace {

// An entry as the index gives it, the fields the screens show.
VaultEntry indexed(std::string file, std::string summary, std::uint64_t size, std::uint32_t crc, std::int64_t offset) {
  // Fields not assigned here keep the values a default-constructed VaultEntry gives them; sealed()
  // below relies on this and then sets only cipher and plain_size.
  VaultEntry entry;
  entry.file = std::move(file);
  entry.smart_summary = std::move(summary);
  entry.size = size;
  entry.crc32 = crc;
  entry.data_offset = offset;
  return entry;
}

using namespace wizard;

// selection and top are the requested cursor and first shown row, count is the number of groups
// and visible the rows on screen; the want fields are what placeListWindow must return after
// clamping and scrolling.
struct WindowCase {
  const char* name;
  int selection, top, count, visible;
  int wantSelection, wantTop;
};

TEST(GroupBrowserPaging, ClampsAndScrollsLikeTheListNeeds) {
  // Tracing two cases: PgDn moves the cursor to 16 while rows 0 to 15 are shown, so top becomes 1
  // to make 16 the last visible row (1 + 16 - 1). Down to 30 in a list of 30 clamps to 29, and top
  // 14 already shows it (14 + 16 - 1 = 29), so top stays.
  const std::vector<WindowCase> cases = {
      {"one group keeps every move on it", 5, 0, 1, 16, 0, 0},
      {"up past the first row stops there", -16, 0, 1, 16, 0, 0},
      {"PgDn from the first of 30 scrolls one row", 16, 0, 30, 16, 16, 1},
      {"down past the last stops on it", 30, 14, 30, 16, 29, 14},
      {"up above the window scrolls back", 3, 10, 30, 16, 3, 3},
      {"PgUp near the top stops at 0", -10, 1, 30, 16, 0, 0},
      {"one visible row follows the selection", 7, 0, 30, 1, 7, 7},
  };
  for (const WindowCase& c : cases) {
    const ListWindow window = placeListWindow(c.selection, c.top, c.count, c.visible);
    EXPECT_EQ(window.selection, c.wantSelection) << c.name;
    EXPECT_EQ(window.top, c.wantTop) << c.name;
  }
  // These expectations fit a terminal height minus 8, never below 1: 24 gives 16, 9 gives 1, and 3
  // would give -5 but still yields 1.
  EXPECT_EQ(visibleGroupRows(24), 16);
  EXPECT_EQ(visibleGroupRows(9), 1);
  EXPECT_EQ(visibleGroupRows(3), 1);  // a tiny terminal still shows one row
}

TEST(GroupBrowserRows, OriginColumnIsTheLastComponentCutToThirty) {
  const std::string thirty(30, 'a');
  const std::string thirtyOne = "abcdefghijklmnopqrstuvwxyz01234";
  // Both Windows and slash separators count. A trailing separator leaves an empty last component,
  // while an empty origin shows "-". The 31-character name keeps 27 characters plus "..." so the
  // cell stays at 30.
  const std::vector<std::pair<std::string, std::wstring>> cases = {
      {"C:\\keys\\server", L"server"},
      {"/home/ana/keys", L"keys"},
      {"keys/", L""},
      {"", L"-"},
      {"plain", L"plain"},
      {"/x/" + thirty, std::wstring(30, L'a')},
      {"/x/" + thirtyOne, L"abcdefghijklmnopqrstuvwxyz0..."},
      // Characters, not bytes: 30 two-byte letters fit.
      {"/x/" + [] { std::string s; for (int i = 0; i < 30; ++i) s += "\xC3\xA9"; return s; }(),
       std::wstring(30, L'\u00E9')},
  };
  for (const auto& [origin, shown] : cases) EXPECT_EQ(originColumn(origin), shown) << origin;
}

TEST(GroupBrowserRows, ColumnsLineUpUnderTheHeader) {
  VaultGroup group;
  group.origin = "/srv/Orvane/keys";
  group.datetime = "2026-01-03 11:40:06";
  group.entries.resize(3);
  group.total_bytes = 2438;
  group.number = 12;
  // The header and rows must keep equal column widths; the space after the number is the health
  // marker slot.
  EXPECT_EQ(groupListHeader(), L"  #   Origin (folder)                Date/Time           Files  Total     ");
  EXPECT_EQ(groupListRow(group), L" 12   keys                           2026-01-03 11:40:06 3      2438      ");
  wizard::GroupHealth damaged;
  damaged.notClosed = true;
  // A group that was not closed puts "!" in the marker slot and leaves every other column
  // unchanged.
  EXPECT_EQ(groupListRow(group, damaged), L" 12 ! keys                           2026-01-03 11:40:06 3      2438      ");

  // An unset number prints as 0, an empty origin or date prints "-", and the file count comes from
  // the size of entries.
  VaultGroup bare;  // nothing parsed but an entry
  bare.entries.resize(1);
  EXPECT_EQ(groupListRow(bare), L"  0   -                              -                   1      0         ");
  // The title is widened one char at a time, so its length here is a character count that must be
  // 92.
  EXPECT_EQ(std::wstring(kBrowserTitle.begin(), kBrowserTitle.end()).size(), 92u);
}

TEST(GroupBrowserTexts, DetailsAndExtractionReport) {
  VaultGroup group;
  group.datetime = "2026-01-03 11:40:06";
  group.origin = "D:\\Out\\ORVANE\\keys";
  group.total_bytes = 2432;
  group.entries.push_back(indexed("kyber.prv", "Orvane|ML-KEM-1024|private_key|-", 2400, 0, 10));
  group.entries.push_back(indexed("notes.txt", "", 32, 0, 20));
  group.number = 3;
  // The first GroupHealth member lines up with the entries: the empty text for kyber.prv adds
  // nothing, and "Read mismatch." is printed as a DAMAGED line under notes.txt. An empty
  // smart_summary drops the bracketed part.
  EXPECT_EQ(groupDetailsText(group, wizard::GroupHealth{{"", "Read mismatch."}, false}),
            "Import: 3\n"
            "DateTime: 2026-01-03 11:40:06\n"
            "Origin: D:\\Out\\ORVANE\\keys\n"
            "Files: 2   Total bytes: 2432\n\n"
            "- kyber.prv  (2400 bytes)  [Orvane|ML-KEM-1024|private_key|-]\n"
            "- notes.txt  (32 bytes)\n"
            "  ! DAMAGED: Read mismatch.\n");
  EXPECT_EQ(groupDetailsText(VaultGroup{}), "Import: 0\nDateTime: -\nOrigin: -\nFiles: 0   Total bytes: 0\n\n");

  // The third line has an empty reason, and the report shows the fallback word "erro" for it. The
  // counts 1 and 3 passed to groupExtractionReport are printed as given, not counted from the log.
  const std::string log = extractionLogLine(group.entries[0], true, "out/kyber_1.prv", 2400, "") +
                          extractionLogLine(group.entries[1], false, "", 0, "CRC mismatch: recorded 1, data has 2.") +
                          extractionLogLine(group.entries[1], false, "", 0, "");
  EXPECT_EQ(groupExtractionReport("out", 1, 3, log),
            "Group extracted to:\nout\n\nSuccess: 1/3\n\n"
            "[OK] out/kyber_1.prv (2400 bytes)\n"
            "[FAIL] notes.txt - CRC mismatch: recorded 1, data has 2.\n"
            "[FAIL] notes.txt - erro\n");
}

// A sealed entry as the index gives it: 32 bytes of key take 73 once sealed.
VaultEntry sealed(std::string file, std::uint64_t storedSize, std::optional<std::string> plainSize) {
  // Stored size 73 against a plain size of 32 is the sealing overhead the screens must hide.
  VaultEntry entry = indexed(std::move(file), "", storedSize, 0, 10);
  entry.cipher = "xchacha20poly1305-secretstream-64k-name";
  entry.plain_size = std::move(plainSize);
  return entry;
}

TEST(GroupBrowserTexts, SizesAreWhatTheFilesGiveBackNotWhatTheirSealTakes) {
  // plain_size replaces the stored size only when the entry has a cipher and the text is a whole
  // non-negative number that fits in 64 bits. A missing, blank, garbled, negative or oversized
  // value falls back to the stored size. A plain entry ignores plain_size.
  const std::vector<std::pair<VaultEntry, std::uint64_t>> cases = {
      {sealed("a.key", 73, "32"), 32},
      {sealed("empty.key", 41, "0"), 0},
      {sealed("no-plain-size.key", 73, std::nullopt), 73},
      {sealed("garbled.key", 73, "32x"), 73},
      {sealed("blank.key", 73, ""), 73},
      {sealed("negative.key", 73, "-5"), 73},
      {sealed("too-big.key", 73, "99999999999999999999999"), 73},
      {[] { VaultEntry e = indexed("plain.key", "", 32, 0, 10); e.plain_size = "7"; return e; }(), 32},
  };
  for (const auto& [entry, want] : cases) EXPECT_EQ(plainEntrySize(entry), want) << entry.file;

  VaultGroup group;
  group.number = 2;
  group.origin = "keys";
  group.datetime = "2026-01-03 11:40:06";
  group.entries = {sealed("a.key", 73, "32"), sealed("b.key", 73, "32")};
  group.total_bytes = 146;
  // The total is the sum of the plain sizes, 32 + 32 = 64. total_bytes (146) is not used for it,
  // and the list row and the details show the same 64.
  EXPECT_EQ(plainTotalBytes(group), 64u);
  EXPECT_EQ(groupListRow(group), L"  2   keys                           2026-01-03 11:40:06 2      64        ");
  EXPECT_EQ(groupDetailsText(group),
            "Import: 2\nDateTime: 2026-01-03 11:40:06\nOrigin: keys\nFiles: 2   Total bytes: 64\n\n"
            "- a.key  (32 bytes)\n- b.key  (32 bytes)\n");
  group.entries.push_back(indexed("notes.txt", "", 10, 0, 20));
  group.total_bytes += 10;
  // An unsealed entry adds its stored size: 64 + 10 = 74.
  EXPECT_EQ(plainTotalBytes(group), 74u);
}

TEST(WizardTexts, FollowTheChosenLanguageWhereTheCatalogueSpeaks) {
  // The language is process-wide state, so the test sets English again before it ends.
  setCurrentLang(idioms::Lang::Spanish);
  EXPECT_EQ(extractedText("restore/k.bin", 32), "Extraido para:\nrestore/k.bin\n(32 bytes)");
  // The first place the name appears must be followed by a blank line.
  EXPECT_EQ(fileNotFoundText("k.bin").rfind("k.bin\n\n"), fileNotFoundText("k.bin").find("k.bin"));
  setCurrentLang(idioms::Lang::English);
  EXPECT_EQ(fileNotFoundText(""),
            "File not found in vault:\n\n\nTip: use 'List vault' to select a group and extract everything.");
  // The directory log text is kept exactly as passed and placed after the heading and a blank
  // line.
  EXPECT_EQ(addedDirectoryText("[Keyhold] line\n"), "Directory added to vault.\n\n[Keyhold] line\n");
}

}  // namespace
