/*
 * Two modal dialogs built on the form, layout and drawing helpers. tuiPrompt hands its whole key
 * loop to a one-field Form and reads the outcome from a flag its buttons set. tuiMessageBox runs
 * its own loop instead, placing the box anew from the screen size on each pass. Only the first
 * shown line is kept between passes, so a scroll position survives a resize.
 */
#include "tui/dialogs.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include "tui/curses_api.hpp"
#include "tui/draw.hpp"
#include "tui/form.hpp"
#include "tui/keys.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"

namespace zadizi {

// run() gives Cancel a non-negative index too (1), so the accepted flag set by OK's action is what
// tells the two apart; out is written only on that path.
bool tuiPrompt(App& app, const std::string& title, const std::string& label, std::string& out,
               int maxLen, const std::string& initial) {
  bool accepted = false;
  Form form(app);
  form.title = title;
  form.hint = "TAB: next | ENTER: select | ESC: cancel";
  // Positional: label, starting value, masked and focused off, then the byte limit.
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

namespace {

// The keys that scroll a message box, and what each asks.
std::optional<MessageScroll> messageScrollKey(int key) {
  switch (key) {
    case KEY_UP: return MessageScroll::LineUp;
    case KEY_DOWN: return MessageScroll::LineDown;
    case KEY_PPAGE: return MessageScroll::PageUp;
    case KEY_NPAGE: return MessageScroll::PageDown;
    case KEY_HOME: return MessageScroll::Top;
    case KEY_END: return MessageScroll::Bottom;
    default: return std::nullopt;
  }
}

}  // namespace

void tuiMessageBox(App& /*app*/, const std::string& title, const std::string& text) {
  // Each line is converted on its own, so a UTF-8 file name keeps its
  // letters beside a Windows-1252 catalogue text.
  std::vector<std::wstring> lines;
  for (const std::string& line : splitMessageLines(text)) lines.push_back(toWide(line));
  const int lineCount = static_cast<int>(lines.size());
  const ScreenSize need = messageBoxNeeds(lineCount);
  int first = 0;  // the first line shown, kept as the terminal changes size

  for (;;) {
    // Placed anew on every pass, so the box follows the terminal's size.
    const ScreenSize size = screenSize();
    const bool shown = holds(size, need);
    int visible = 0;
    if (shown) {
      const BoxGeometry box = messageBox(size.rows, size.cols);
      // The four columns keep the title clear of both corners.
      const std::wstring shownTitle = fitTitle(toWide(title), box.width - 4);
      visible = messageLineLimit(box);
      // messageWindow clamps first, so a position that would leave blank rows after the terminal
      // grows is pulled back: 30 lines with 15 visible turn a first of 20 into 15.
      const MessageWindow window = messageWindow(lineCount, visible, first);
      first = window.first;
      clear();
      drawBox(box.top, box.left, box.height, box.width, 0);
      drawText(box.top, titleColumn(box, displayWidth(shownTitle)), shownTitle);
      for (int i = 0; i < window.count; ++i) {
        drawText(messageLineRow(box, i), messageLineColumn(box),
                 fitMessageLine(lines[static_cast<std::size_t>(first + i)], box.width));
      }
      if (window.moreAbove) {
        drawText(messageLineRow(box, 0), messageMarkColumn(box), std::wstring(1, kMoreAboveMark), 0, A_BOLD);
      }
      if (window.moreBelow) {
        drawText(messageLineRow(box, window.count - 1), messageMarkColumn(box), std::wstring(1, kMoreBelowMark), 0,
                 A_BOLD);
      }
      drawText(footerRow(box), messageLineColumn(box), std::string_view("ENTER/ESC to close"));
      refresh();
    } else {
      // While too small, shown is false, so Enter and the scroll keys do nothing below and only
      // Esc or a closed input end the box.
      drawTooSmall(need);
    }

    const int key = readKey();
    if (key == kKeyEscape || key == kInputClosed || (shown && isEnterKey(key))) return;
    if (const std::optional<MessageScroll> move = messageScrollKey(key); shown && move) {
      first = scrollMessage(first, *move, lineCount, visible);
    }
  }
}

}  // namespace zadizi
