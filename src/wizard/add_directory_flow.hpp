#pragma once

#include <string>

#include "tui/app.hpp"

// Imports `directory` as `add` does, asking about doubtful files on screens
// of its own, and shows the outcome in a message box: the refusal as the
// import wrote it, or the success text with the import's summary lines.
void tuiAddDirectory(zadizi::App& app, const std::string& directory);

namespace wizard {

// The success box's text: the catalogue's message, then the summary lines.
std::string addedDirectoryText(const std::string& summary);

}  // namespace wizard
