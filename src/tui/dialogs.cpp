#include "tui/dialogs.hpp"

#include <algorithm>
#include <vector>

#include "tui/curses_api.hpp"
#include "tui/draw.hpp"
#include "tui/form.hpp"
#include "tui/keys.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"

namespace zadizi {

bool tuiPrompt(App& app, const std::string& title, const std::string& label, std::string& out,
               int maxLen, const std::string& initial) {
  bool accepted = false;
  Form form(app);
  form.title = title;
  form.hint = "TAB: next | ENTER: select | ESC: cancel";
  form.fields.push_back(FormField{label, initial, false, false, maxLen});
  // Fixed labels in every language.
  form.buttons.push_back(FormButton{"OK", [&accepted] { accepted = true; }, false});
  form.buttons.push_back(FormButton{"Cancel", [&accepted] { accepted = false; }, false});

  const int result = form.run();
  if (result >= 0 && accepted) {
    out = form.fields[0].value;
    return true;
  }
  return false;
}

void tuiMessageBox(App& /*app*/, const std::string& title, const std::string& text) {
  // Each line is converted on its own, so a UTF-8 file name keeps its
  // letters beside a Windows-1252 catalogue text.
  std::vector<std::wstring> lines;
  for (const std::string& line : splitMessageLines(text)) lines.push_back(toWide(line));
  const ScreenSize need = messageBoxNeeds(static_cast<int>(lines.size()));

  for (;;) {
    // Placed anew on every pass, so the box follows the terminal's size.
    const ScreenSize size = screenSize();
    const bool shown = holds(size, need);
    if (shown) {
      const BoxGeometry box = messageBox(size.rows, size.cols);
      const std::wstring shownTitle = fitTitle(toWide(title), box.width - 4);
      const int shownLines = std::min(static_cast<int>(lines.size()), messageLineLimit(box));
      clear();
      drawBox(box.top, box.left, box.height, box.width, 0);
      drawText(box.top, titleColumn(box, displayWidth(shownTitle)), shownTitle);
      for (int i = 0; i < shownLines; ++i) {
        drawText(messageLineRow(box, i), messageLineColumn(box),
                 fitMessageLine(lines[static_cast<std::size_t>(i)], box.width));
      }
      drawText(footerRow(box), messageLineColumn(box), std::string_view("ENTER/ESC to close"));
      refresh();
    } else {
      drawTooSmall(need);
    }

    const int key = readKey();
    if (key == kKeyEscape || key == kInputClosed || (shown && isEnterKey(key))) return;
  }
}

}  // namespace zadizi
