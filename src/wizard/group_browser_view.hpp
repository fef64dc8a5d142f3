#pragma once
// What the group browser shows, computed from the index and the screen size
// alone, so tests check it without a terminal.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vault/vault_index.hpp"

namespace wizard {

// Drawn over the frame's top border, whole (92 columns).
inline constexpr std::string_view kBrowserTitle =
    " Keyhold - Groups (UP/DOWN, PgUp/PgDn, ENTER details, E extract group, R refresh, ESC back) ";

// The least terminal the browser is drawn on: the column header inside the
// frame, and one list row.
inline constexpr int kBrowserLeastRows = 8;
inline constexpr int kBrowserLeastCols = 79;

// The title as drawn over the frame of a screen `screenCols` wide: whole
// when it fits between the corners, else cut with an ellipsis.
std::wstring browserTitle(int screenCols);

// A header or list row cut, with an ellipsis, to the inside of the frame.
std::wstring fitBrowserRow(std::wstring_view row, int screenCols);

// List rows that fit between the column header and the frame's bottom.
int visibleGroupRows(int screenRows);

// The selection brought back into [0, count - 1] (0 for an empty list).
int clampSelection(int selection, int count);

struct ListWindow {
  int selection = 0;
  int top = 0;  // group shown in the first list row
};

// Clamps the selection and scrolls just enough to keep it visible.
ListWindow placeListWindow(int selection, int top, int count, int visible);

// The origin's last path component ("/" or "\" separated), "-" when the
// origin is empty, cut to 27 characters plus "..." beyond 30.
std::wstring originColumn(std::string_view origin);

// What the browser knows of a group before anything is extracted: for each
// entry what is wrong with its stored bytes ("" when they are intact), and
// whether the import was cut short.
struct GroupHealth {
  std::vector<std::string> entryProblems;
  bool notClosed = false;
  bool damaged() const;
};

// The bytes an entry gives back when extracted: for a sealed entry its
// recorded plain size (its stored size when that is missing or unreadable),
// else its stored size.
std::uint64_t plainEntrySize(const VaultEntry& entry);

// The group's total in the bytes its entries give back: the index's total
// with each sealed entry counted at its plain size.
std::uint64_t plainTotalBytes(const VaultGroup& group);

// The header and one list row: the import number (as `keyhold restore` and
// `keyhold files` use it), a "!" for a damaged group, then origin, date,
// file count and total bytes (plainTotalBytes) in columns of 30, 19, 6 and 10 characters.
std::wstring groupListHeader();
std::wstring groupListRow(const VaultGroup& group, const GroupHealth& health = {});

// The text of the details box, naming each file that fails its check, with
// sizes as the files are once extracted.
std::string groupDetailsText(const VaultGroup& group, const GroupHealth& health = {});

// One line of the whole-group extraction log.
std::string extractionLogLine(const VaultEntry& entry, bool extracted, const std::string& outputPath,
                              std::uint64_t bytesWritten, const std::string& error);

// The text of the extraction result box.
std::string groupExtractionReport(const std::string& outputDirectory, int successes, std::size_t entryCount,
                                  const std::string& log);

}  // namespace wizard
