/*
 * Lays out the browser's text: fixed-width columns for each import's row, the title and rows cut
 * to the screen width, and the scrolling window over the list. placeListWindow keeps the selection
 * in range and on screen. Row and details texts show the plain data's sizes, read from each sealed
 * entry's plain size, with widths measured in screen columns rather than characters.
 */
#include "wizard/group_browser_view.hpp"

#include <algorithm>
#include <charconv>

#include "tui/layout.hpp"
#include "tui/text.hpp"

namespace wizard {
namespace {

// An origin wider than 30 columns is cut to 27 and given "...", which fills exactly 30.
constexpr int kOriginColumns = 30;
constexpr int kOriginKeptColumns = 27;

// Text padded with blanks to `columns` screen columns; longer text is kept
// whole, as a printf field would keep it.
std::wstring padded(std::wstring text, int columns) {
  const int width = zadizi::displayWidth(text);
  // For example, "Files" (5 columns) padded to 6 gets one blank, while a 12-column text in a
  // 10-column field stays 12 and shifts the rest of the row.
  if (width < columns) text.append(static_cast<std::size_t>(columns - width), L' ');
  return text;
}

std::wstring listRow(const std::wstring& origin, const std::wstring& date, const std::wstring& files,
                     const std::wstring& total) {
  return padded(origin, kOriginColumns) + L" " + padded(date, 19) + L" " + padded(files, 6) + L" " +
         padded(total, 10);
}

std::string orDash(const std::string& text) { return text.empty() ? std::string("-") : text; }

}  // namespace

std::wstring browserTitle(int screenCols) {
  std::string_view text = kBrowserTitle;
  // The constant holds its blanks; fitTitle puts them back.
  text = text.substr(1, text.size() - 2);
  // From column 3 to one line cell before the top-right corner.
  return zadizi::fitTitle(zadizi::toWide(text), screenCols - 6);
}

std::wstring fitBrowserRow(std::wstring_view row, int screenCols) {
  // From column 3 to the cell before the right border.
  return zadizi::cutWithEllipsis(row, screenCols - 5);
}

// Eight rows go to the frame, the header and the rows around the list. At least one row is always
// given, so paging by `visible` always moves.
int visibleGroupRows(int screenRows) { return std::max(screenRows - 8, 1); }

int clampSelection(int selection, int count) {
  // An empty list (count 0) gives -1 here, which the max turns into 0.
  if (selection >= count) selection = count - 1;
  return std::max(selection, 0);
}

ListWindow placeListWindow(int selection, int top, int count, int visible) {
  ListWindow window;
  window.selection = clampSelection(selection, count);
  // This scrolls up when the selection is above the top, and down just enough when it is below the
  // last shown row. For example, selection 20, top 0 and visible 16 give top 5, showing rows 5
  // through 20.
  window.top = std::min(top, window.selection);
  if (window.selection >= window.top + visible) window.top = window.selection - visible + 1;
  window.top = std::max(window.top, 0);
  return window;
}

std::wstring originColumn(std::string_view origin) {
  if (origin.empty()) return L"-";
  // Only the last component after either kind of slash is shown. A trailing separator leaves an
  // empty name, shown blank rather than as "-".
  const std::size_t separator = origin.find_last_of("/\\");
  const std::wstring last = zadizi::toWide(separator == std::string_view::npos ? origin : origin.substr(separator + 1));
  if (zadizi::displayWidth(last) <= kOriginColumns) return last;
  return zadizi::firstColumns(last, kOriginKeptColumns) + L"...";
}

bool GroupHealth::damaged() const {
  return notClosed || std::any_of(entryProblems.begin(), entryProblems.end(),
                                  [](const std::string& problem) { return !problem.empty(); });
}

std::uint64_t plainEntrySize(const VaultEntry& entry) {
  // Plain entries, and sealed ones without a recorded plain size, count their stored size.
  if (entry.cipher.empty() || !entry.plain_size) return entry.size;
  const std::string& text = *entry.plain_size;
  std::uint64_t plain = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), plain);
  // A plain size that is empty, not all digits, or too large for 64 bits falls back to the stored
  // size.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return entry.size;
  return plain;
}

std::uint64_t plainTotalBytes(const VaultGroup& group) {
  std::uint64_t total = group.total_bytes;
  // Each entry's stored size in the total is swapped for its plain size. For example, a total of
  // 1000 with a sealed entry of 600 stored and 584 plain gives 984. Unsigned wrap in the
  // subtraction is undone by the addition.
  for (const VaultEntry& entry : group.entries) total = total - entry.size + plainEntrySize(entry);
  return total;
}

std::wstring groupListHeader() {
  // The header's "  # " plus two blanks spans six columns, matching a row's three-digit number,
  // its blank and its two-column health mark.
  return L"  # " + std::wstring(L"  ") + listRow(L"Origin (folder)", L"Date/Time", L"Files", L"Total");
}

std::wstring groupListRow(const VaultGroup& group, const GroupHealth& health) {
  std::wstring number = std::to_wstring(group.number);
  // Numbers are right-aligned in three columns; 1000 and above widen the row.
  if (number.size() < 3) number.insert(0, 3 - number.size(), L' ');
  return number + L" " + (health.damaged() ? L"! " : L"  ") +
         listRow(originColumn(group.origin), zadizi::toWide(orDash(group.datetime)),
                 std::to_wstring(group.entries.size()), std::to_wstring(plainTotalBytes(group)));
}

std::string groupDetailsText(const VaultGroup& group, const GroupHealth& health) {
  std::string text = "Import: " + std::to_string(group.number) + (health.notClosed ? "   (cut short: not closed)" : "") + "\n";
  text += "DateTime: " + orDash(group.datetime) + "\n";
  text += "Origin: " + orDash(group.origin) + "\n";
  text += "Files: " + std::to_string(group.entries.size()) + "   Total bytes: " + std::to_string(plainTotalBytes(group)) +
          "\n\n";
  for (std::size_t i = 0; i < group.entries.size(); ++i) {
    const VaultEntry& entry = group.entries[i];
    text += "- " + entry.file + "  (" + std::to_string(plainEntrySize(entry)) + " bytes)";
    if (!entry.smart_summary.empty()) text += "  [" + entry.smart_summary + "]";
    text += "\n";
    // entryProblems may be shorter than entries, so it is bounds-checked, and only non-empty texts
    // are printed.
    if (i < health.entryProblems.size() && !health.entryProblems[i].empty())
      text += "  ! DAMAGED: " + health.entryProblems[i] + "\n";
  }
  return text;
}

std::string extractionLogLine(const VaultEntry& entry, bool extracted, const std::string& outputPath,
                              std::uint64_t bytesWritten, const std::string& error) {
  if (extracted) return "[OK] " + outputPath + " (" + std::to_string(bytesWritten) + " bytes)\n";
  // A failure without its own text gets the word "erro".
  return "[FAIL] " + entry.file + " - " + (error.empty() ? std::string("erro") : error) + "\n";
}

std::string groupExtractionReport(const std::string& outputDirectory, int successes, std::size_t entryCount,
                                  const std::string& log) {
  return "Group extracted to:\n" + outputDirectory + "\n\nSuccess: " + std::to_string(successes) + "/" +
         std::to_string(entryCount) + "\n\n" + log;
}

}  // namespace wizard
