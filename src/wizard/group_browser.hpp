#pragma once

#include <vector>

#include "ops/open_vault.hpp"
#include "tui/app.hpp"
#include "wizard/group_browser_view.hpp"

// An import the browser lists, with each entry's verdict in the wizard's
// words (empty for an intact one): what its details box shows.
struct BrowsedGroup {
  VaultGroup group;
  wizard::GroupHealth health;
};
// Every import of the vault that holds entries, checked now.
std::vector<BrowsedGroup> checkedGroups(OpenVault& vault);

// The wizard's list of imports: paging, details, reload and extraction of a
// whole import. Returns when the user leaves it or the vault has no import.
void tuiBrowseGroups(zadizi::App& app);
