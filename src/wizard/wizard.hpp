#pragma once

#include "tui/app.hpp"

// The full-screen interactive mode on the process's terminal; returns the
// process exit status (0 when the user leaves it).
int runWizard();

// The wizard's screens on a running app: language chooser, then the main
// menu until Esc or "Quit". An error escaping a flow is shown in a box and
// the menu comes back.
int runWizardSession(zadizi::App& app);
