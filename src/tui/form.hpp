#pragma once
// Form: a centred box with a title, a column of one-line text fields, a row
// of buttons and a hint line, driven from the keyboard.

#include <functional>
#include <string>
#include <vector>

#include "tui/app.hpp"
#include "tui/draw.hpp"
#include "tui/keys.hpp"

namespace zadizi {

struct FormField {
  std::string label;
  std::string value;     // edited in place; read it after run()
  // Shown as one asterisk per character, never the text, and edited a
  // character at a time. No string of the toolkit's keeps a copy of what is
  // typed into it but `value` itself, which the caller wipes (wipeString).
  bool masked = false;
  bool focused = false;  // set by render()
  int maxLen = 256;      // typing stops at this many bytes
  // Editing state: the insertion point as a byte offset into value (npos:
  // the end; run() starts every field there) and the first character the
  // value box shows while the field has the focus.
  std::size_t cursor = std::string::npos;
  int scroll = 0;
};

struct FormButton {
  std::string label;
  std::function<void()> action;  // may be empty
  bool focused = false;          // set by render()
};

class Form {
 public:
  explicit Form(App& app) : app(app) {}

  App& app;
  std::string title = "Zel Wizard";
  std::string hint = "Tab: next  Enter: activate  Esc: exit";
  std::vector<FormField> fields;
  std::vector<FormButton> buttons;
  // Fields are elements 0 .. fields-1, buttons come after them.
  int focus = 0;

  // Draws the whole form once on the standard screen. When the terminal is
  // too small for all of it to show inside the box, draws instead the line
  // that says so, and returns false.
  bool render();

  // Runs the keyboard loop from the first element. Returns the index of the
  // button activated with Enter (its action has run), or -1 on Esc or when
  // the keyboard is gone. Field values stay as edited either way. While the
  // terminal is too small, every key but Esc waits for it to grow.
  int run();

 private:
  int elementCount() const { return static_cast<int>(fields.size() + buttons.size()); }
  void editField(FormField& field, const KeyPress& press);
  void drawField(const BoxGeometry& box, std::size_t index);
};

}  // namespace zadizi
