#include "tui/form.hpp"

#include <algorithm>
#include <string_view>

#include "tui/colours.hpp"
#include "tui/curses_api.hpp"
#include "tui/layout.hpp"
#include "tui/secret_prompt.hpp"
#include "tui/text.hpp"

namespace zadizi {
namespace {

// The glyph index of a field's insertion point (its byte offset brought to
// the nearest glyph start at or before it).
int cursorGlyph(const std::vector<std::size_t>& boundaries, std::size_t cursor) {
  const auto after = std::upper_bound(boundaries.begin(), boundaries.end(), cursor);
  return std::max(0, static_cast<int>(after - boundaries.begin()) - 1);
}

// Whether typed `bytes` (one UTF-8 character) may go in at glyph `at`: it
// takes columns of its own, or is a mark over the glyph before it.
bool acceptsCharacter(const std::string& bytes, int at) {
  const std::wstring character = toWide(bytes);
  if (character.size() != 1) return false;
  const int columns = characterColumns(character[0]);
  return columns > 0 || (columns == 0 && at > 0);
}

// Whether typed `bytes` may go into a masked field: any one character but a
// control character (U+0080..U+009F), whatever it looks like, since only
// its asterisk shows. Read from the bytes, so no decoded copy is made.
bool acceptsMaskedCharacter(std::string_view bytes) {
  if (bytes.empty() || utf8SequenceLength(static_cast<unsigned char>(bytes[0])) != bytes.size()) return false;
  if (!isValidUtf8(bytes)) return false;
  return !(bytes.size() == 2 && static_cast<unsigned char>(bytes[0]) == 0xC2 &&
           static_cast<unsigned char>(bytes[1]) < 0xA0);
}

// The units a field edits: a masked field's characters (one asterisk each),
// other fields' glyphs (what the cursor steps over on screen).
std::vector<std::size_t> editBoundaries(const FormField& field) {
  return field.masked ? characterBoundaries(field.value) : glyphBoundaries(field.value);
}

// Makes room for `extra` more bytes in a masked field's value by hand, so
// the buffer it leaves is wiped instead of handed back with the text in it.
void reserveMasked(std::string& value, std::size_t extra) {
  if (value.size() + extra <= value.capacity()) return;
  std::string grown;
  grown.reserve(std::max(value.capacity() * 2, value.size() + extra));
  grown.append(value);
  wipeString(value);
  value.swap(grown);
}

}  // namespace

void Form::drawField(const BoxGeometry& box, std::size_t index) {
  FormField& field = fields[index];
  field.focused = focus == static_cast<int>(index);
  const int row = fieldRow(box, static_cast<int>(index));
  // The value box covers a label from its 19th column on.
  drawText(row, labelColumn(box), firstColumns(toWide(field.label), valueBoxColumn(box) - labelColumn(box)));
  const std::wstring shown = shownFieldText(field.value, field.masked);
  if (!field.focused) {
    drawText(row, valueBoxColumn(box), valueBoxText(shown), 0);
    return;
  }
  const int cursor = cursorGlyph(editBoundaries(field), field.cursor);
  field.scroll = scrollFieldView(shown, cursor, field.scroll);
  const FieldView view = focusedValueBox(shown, cursor, field.scroll);
  drawText(row, valueBoxColumn(box), view.text, kPairFocus);
  // The cursor is its cell drawn the other way round.
  drawText(row, valueBoxColumn(box) + view.cursorColumn, view.cursorText, kPairFocus, A_REVERSE);
}

bool Form::render() {
  clear();
  const ScreenSize size = screenSize();
  std::vector<int> buttonWidths;
  for (const FormButton& button : buttons) buttonWidths.push_back(displayWidth(buttonText(button.label)));
  const FormPlan plan =
      planForm(size.rows, size.cols, toWide(title), static_cast<int>(fields.size()), buttonWidths, toWide(hint));
  if (!plan.fits) {
    drawTooSmall(plan.needed);
    return false;
  }
  const BoxGeometry& box = plan.box;
  drawBox(box.top, box.left, box.height, box.width, kPairFrame);
  drawText(box.top, plan.titleColumn, plan.title, kPairFrame);

  for (std::size_t i = 0; i < fields.size(); ++i) drawField(box, i);

  for (std::size_t j = 0; j < buttons.size(); ++j) {
    FormButton& button = buttons[j];
    button.focused = focus == static_cast<int>(fields.size() + j);
    drawText(plan.buttonRows[j], plan.buttonColumns[j], buttonText(button.label), button.focused ? kPairFocus : 0);
  }

  for (std::size_t i = 0; i < plan.hintLines.size(); ++i) {
    drawText(plan.firstHintRow + static_cast<int>(i), hintColumn(box), plan.hintLines[i], kPairHint);
  }
  refresh();
  return true;
}

void Form::editField(FormField& field, const KeyPress& press) {
  const int key = press.key;
  const std::vector<std::size_t> boundaries = editBoundaries(field);
  const int count = static_cast<int>(boundaries.size()) - 1;
  const int at = cursorGlyph(boundaries, field.cursor);
  const auto offset = [&boundaries](int glyph) { return boundaries[static_cast<std::size_t>(glyph)]; };
  const auto insert = [&](std::string_view bytes) {
    if (static_cast<long long>(field.value.size() + bytes.size()) > field.maxLen) {
      beep();
      return;
    }
    if (field.masked) reserveMasked(field.value, bytes.size());
    field.value.insert(offset(at), bytes);
    field.cursor = offset(at) + bytes.size();
  };

  if (isBackspaceKey(key) || key == KEY_DC) {
    const int first = isBackspaceKey(key) ? at - 1 : at;  // the glyph that goes
    if (first < 0 || first >= count) {
      beep();
      return;
    }
    field.value.erase(offset(first), offset(first + 1) - offset(first));
    field.cursor = offset(first);
  } else if (key == KEY_LEFT) {
    field.cursor = offset(std::max(at - 1, 0));
  } else if (key == KEY_RIGHT) {
    field.cursor = offset(std::min(at + 1, count));
  } else if (key == KEY_HOME) {
    field.cursor = 0;
  } else if (key == KEY_END) {
    field.cursor = field.value.size();
  } else if (isPrintableKey(key)) {
    const char typed = static_cast<char>(key);
    insert(std::string_view(&typed, 1));
  } else if (key == kKeyText) {
    if (field.masked ? acceptsMaskedCharacter(press.text) : acceptsCharacter(press.text, at)) {
      insert(press.text);
    } else {
      beep();
    }
  } else if (isEnterKey(key)) {
    focus = (focus + 1) % elementCount();  // Enter in a field moves on, never submits
  }
}

int Form::run() {
  focus = 0;
  for (FormField& field : fields) {
    field.cursor = field.value.size();
    field.scroll = 0;
  }
  for (;;) {
    const bool shown = render();
    KeyPress press = readKeyPress();
    const int key = press.key;
    const int fieldCount = static_cast<int>(fields.size());
    const int count = elementCount();
    const bool onField = focus >= 0 && focus < fieldCount;

    if (key == kKeyEscape || key == kInputClosed) return -1;
    if (!shown) continue;  // nothing acts on a screen the user cannot see
    if (key == kKeyTab || key == KEY_DOWN || (key == KEY_RIGHT && !onField)) {
      if (count > 0) focus = (focus + 1) % count;
    } else if (key == KEY_BTAB || key == KEY_UP || (key == KEY_LEFT && !onField)) {
      if (count > 0) focus = (focus - 1 + count) % count;
    } else if (onField) {
      FormField& field = fields[static_cast<std::size_t>(focus)];
      editField(field, press);
      if (field.masked) wipeString(press.text);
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
