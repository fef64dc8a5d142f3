#include "tui/layout.hpp"

#include <algorithm>

#include "tui/text.hpp"

namespace zadizi {
namespace {

BoxGeometry centredBox(int rows, int cols, int maxHeight, int maxWidth) {
  BoxGeometry box;
  box.width = std::min(cols - 4, maxWidth);
  box.height = std::min(rows - 4, maxHeight);
  box.left = (cols - box.width) / 2;
  box.top = (rows - box.height) / 2;
  return box;
}

}  // namespace

BoxGeometry formBox(int rows, int cols) { return centredBox(rows, cols, 22, 80); }

BoxGeometry messageBox(int rows, int cols) { return centredBox(rows, cols, 20, 90); }

int titleColumn(const BoxGeometry& box, int titleWidth) {
  return box.left + std::max(2, (box.width - titleWidth) / 2);
}

int fieldRow(const BoxGeometry& box, int fieldIndex) { return box.top + 2 + 2 * fieldIndex; }
int labelColumn(const BoxGeometry& box) { return box.left + 3; }
int valueBoxColumn(const BoxGeometry& box) { return box.left + 21; }
int buttonRow(const BoxGeometry& box) { return box.top + box.height - 4; }
int firstButtonColumn(const BoxGeometry& box) { return box.left + 3; }
int hintRow(const BoxGeometry& box) { return box.top + box.height - 2; }
int hintColumn(const BoxGeometry& box) { return box.left + 2; }

std::wstring valueBoxText(std::wstring_view shown) {
  std::wstring inner = lastColumns(shown, kValueBoxInnerWidth);
  inner.append(static_cast<std::size_t>(kValueBoxInnerWidth - displayWidth(inner)), L' ');
  return L"[" + inner + L"]";
}

std::wstring shownFieldText(std::string_view value, bool masked) {
  std::wstring text = toWide(value);
  if (masked) return std::wstring(static_cast<std::size_t>(glyphCount(text)), L'*');
  return text;
}

std::wstring buttonText(std::string_view label) { return L"[ " + toWide(label) + L" ]"; }

int messageLineRow(const BoxGeometry& box, int lineIndex) { return box.top + 2 + lineIndex; }
int messageLineColumn(const BoxGeometry& box) { return box.left + 2; }
int messageLineLimit(const BoxGeometry& box) { return std::max(0, box.height - 5); }
int footerRow(const BoxGeometry& box) { return box.top + box.height - 2; }

std::wstring fitMessageLine(std::wstring_view line, int boxWidth) {
  if (displayWidth(line) <= boxWidth - 4) return std::wstring(line);
  return firstColumns(line, std::max(0, boxWidth - 7)) + L"...";
}

std::vector<std::string> splitMessageLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (lines.empty()) lines.emplace_back();
  return lines;
}

}  // namespace zadizi
