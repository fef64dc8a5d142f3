#pragma once

#include <string>
#include <vector>

#include "tui/app.hpp"

// The full-screen interactive mode on the process's terminal; returns the
// process exit status (0 when the user leaves it). Refuses with one line on
// standard error, status 1, when standard input or output is not a terminal.
int runWizard();

// The wizard's screens on a running app: language chooser, then the main
// menu until Esc or "Quit". An error escaping a flow is shown in a box and
// the menu comes back.
int runWizardSession(zadizi::App& app);

namespace wizard {

// The main menu's button labels, in order: add, groups, extract file, quit.
std::vector<std::string> mainMenuLabels();

}  // namespace wizard
