#include "tui/form.hpp"

#include "tui/colours.hpp"
#include "tui/curses_api.hpp"
#include "tui/keys.hpp"
#include "tui/layout.hpp"
#include "tui/text.hpp"

namespace zadizi {

void Form::render() {
  clear();
  const BoxGeometry box = formBox(getmaxy(stdscr), getmaxx(stdscr));
  drawBox(box.top, box.left, box.height, box.width, kPairFrame);

  const std::wstring shownTitle = L" " + toWide(title) + L" ";
  drawText(box.top, titleColumn(box, displayWidth(shownTitle)), shownTitle, kPairFrame);

  for (std::size_t i = 0; i < fields.size(); ++i) {
    FormField& field = fields[i];
    field.focused = focus == static_cast<int>(i);
    const int row = fieldRow(box, static_cast<int>(i));
    drawText(row, labelColumn(box), field.label);
    // Drawn after the label, so a long label disappears under the box.
    drawText(row, valueBoxColumn(box), valueBoxText(shownFieldText(field.value, field.masked)),
             field.focused ? kPairFocus : 0);
  }

  int column = firstButtonColumn(box);
  for (std::size_t j = 0; j < buttons.size(); ++j) {
    FormButton& button = buttons[j];
    button.focused = focus == static_cast<int>(fields.size() + j);
    const std::wstring text = buttonText(button.label);
    drawText(buttonRow(box), column, text, button.focused ? kPairFocus : 0);
    column += displayWidth(text) + 2;
  }

  drawText(hintRow(box), hintColumn(box), hint, kPairHint);
  refresh();
}

void Form::editField(FormField& field, int key) {
  if (isBackspaceKey(key)) {
    if (field.value.empty()) {
      beep();
    } else {
      field.value.resize(withoutLastCharacter(field.value));
    }
  } else if (isPrintableKey(key)) {
    if (static_cast<long long>(field.value.size()) < field.maxLen) {
      field.value.push_back(static_cast<char>(key));
    } else {
      beep();
    }
  } else if (isEnterKey(key)) {
    focus = (focus + 1) % elementCount();  // Enter in a field moves on, never submits
  }
}

int Form::run() {
  focus = 0;
  for (;;) {
    render();
    const int key = readKey();
    const int fieldCount = static_cast<int>(fields.size());
    const int count = elementCount();

    if (key == kKeyEscape || key == kInputClosed) return -1;
    if (key == kKeyTab || key == KEY_DOWN) {
      if (count > 0) focus = (focus + 1) % count;
    } else if (key == KEY_BTAB || key == KEY_UP) {
      if (count > 0) focus = (focus - 1 + count) % count;
    } else if (focus >= 0 && focus < fieldCount) {
      editField(fields[static_cast<std::size_t>(focus)], key);
    } else if (focus >= fieldCount && focus < count && isEnterKey(key)) {
      const int index = focus - fieldCount;
      // A copy, so an action that rebuilds the buttons cannot pull the
      // running function out from under itself.
      const std::function<void()> action = buttons[static_cast<std::size_t>(index)].action;
      if (action) action();
      return index;
    }
    // Anything else, a resize included, is answered by the redraw above.
  }
}

}  // namespace zadizi
