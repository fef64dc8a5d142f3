#pragma once

#include "tui/app.hpp"

// The wizard's list of imports: paging, details, reload and extraction of a
// whole import. Returns when the user leaves it or the vault has no import.
void tuiBrowseGroups(zadizi::App& app);
