#pragma once
// The two modal dialogs: a one-line input and a message box.

#include <string>

#include "tui/app.hpp"

namespace zadizi {

// Asks for one line of text in a form titled `title` with one field
// (`label`, starting as `initial`, at most `maxLen` bytes by typing) and the
// buttons "OK" and "Cancel". Returns true, with the text in `out`, only when
// "OK" is activated; otherwise returns false and leaves `out` as it was.
bool tuiPrompt(App& app, const std::string& title, const std::string& label, std::string& out,
               int maxLen, const std::string& initial);

// Shows `text`, one line per line feed, in a titled box until Enter or Esc.
// Lines too wide for the box end in "...". Text longer than the box scrolls
// with Up/Down, PgUp/PgDn, Home/End, and a mark beside the first or last
// line shown says that more lines are above or below. On a terminal too
// small for the box and the lines it can show, a line says so instead and
// only Esc closes the box until the terminal grows.
void tuiMessageBox(App& app, const std::string& title, const std::string& text);

}  // namespace zadizi
