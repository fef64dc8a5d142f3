/*
 * Runs the wizard's import browser. loadGroups opens the vault, checks every entry through
 * checkedGroups and shows any damaged ranges in a box. The key loop then pages through the
 * imports, shows details, reloads, or extracts the selected import. LoadedGroups keeps groups and
 * health as parallel vectors with the same index for the same import, beside the OpenVault that
 * extraction reuses. Each pass re-places the list window for the current height, draws it, and
 * reads one key; keys only move the selection, and the next placement clamps it.
 */
#include "wizard/group_browser.hpp"

#include <optional>
#include <string>
#include <vector>

#include "i18n/translate.hpp"
#include "ops/import_restore.hpp"
#include "ops/open_vault.hpp"
#include "tui/curses_api.hpp"
#include "tui/dialogs.hpp"
#include "tui/draw.hpp"
#include "tui/keys.hpp"
#include "tui/layout.hpp"
#include "vault/vault_path.hpp"
#include "wizard/group_browser_view.hpp"
#include "wizard/passphrase_screen.hpp"

namespace {

using wizard::ListWindow;

// The index and the health of every group: each entry's verdict reached
// now (as verify reaches it), so damage shows before anyone extracts. A box
// names the ranges the reader had to skip as well. Only imports that hold
// entries are browsed.
struct LoadedGroups {
  std::optional<OpenVault> vault;
  std::vector<VaultGroup> groups;
  std::vector<wizard::GroupHealth> health;
};

void checkGroups(LoadedGroups& loaded) {
  // Group and health are moved in together, so both vectors stay aligned by index.
  for (BrowsedGroup& each : checkedGroups(*loaded.vault)) {
    loaded.groups.push_back(std::move(each.group));
    loaded.health.push_back(std::move(each.health));
  }
}

LoadedGroups loadGroups(zadizi::App& app, std::string& error) {
  LoadedGroups loaded;
  try {
    std::error_code why;
    // A missing or empty vault comes back as nothing rather than an exception; groups stay empty
    // and the caller shows the no-groups box with this text.
    loaded.vault = OpenVault::open(why);
    if (!loaded.vault) {
      error = "Vault vazio ou inexistente.";
      return loaded;
    }
    checkGroups(loaded);
  } catch (const VaultReadError& failure) {
    // A half-read index would look like a whole one.
    loaded = LoadedGroups{};
    error = failure.what();
    return loaded;
  }
  // Reached only with an open vault, since both early returns leave before it. The damage box is
  // shown, but the list still opens after it.
  const VaultFraming& framing = loaded.vault->framing();
  if (!framing.damage.empty()) {
    std::string text = "Damaged ranges in " + vault_path::vaultPath() + ":\n";
    for (const VaultDamage& report : framing.damage) text += "- " + describeDamage(report) + "\n";
    zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_LIST"), text);
  }
  return loaded;
}

}  // namespace

std::vector<BrowsedGroup> checkedGroups(OpenVault& vault) {
  const VaultFraming& framing = vault.framing();
  // One problem list per import, indexed by position in framing.imports, as the callback's
  // `import` is used. Imports are filtered only after checking, so these indexes still match.
  std::vector<std::vector<std::string>> problems(framing.imports.size());
  vault.checkEntries([&](std::size_t import, const VaultEntry& entry, const EntryVerdict& verdict) {
    // Each verdict received appends one text, empty for an intact entry; groupDetailsText pairs
    // problem i with entry i.
    problems[import].push_back(verdictText(verdict, entry, entry.file, VerdictVoice::Wizard));
  });
  std::vector<BrowsedGroup> groups;
  for (std::size_t i = 0; i < framing.imports.size(); ++i) {
    const VaultGroup& group = framing.imports[i];
    // Empty imports are dropped only here, after their problems were gathered, so the browser
    // lists only imports holding entries.
    if (group.entries.empty()) continue;
    wizard::GroupHealth health;
    // notClosed alone makes health.damaged() true, whatever the entries' verdicts.
    health.notClosed = !group.closed;
    health.entryProblems = std::move(problems[i]);
    groups.push_back({group, std::move(health)});
  }
  return groups;
}

namespace {

void showNoGroups(zadizi::App& app, const std::string& error) {
  // Without a load error, the catalogue's empty-vault text is shown instead.
  zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_LIST"), error.empty() ? tr("MSG_VAULT_EMPTY") : error);
}

// Shows why nothing else is drawn until the terminal holds the browser. An
// Esc meanwhile is handed back to the key loop, which leaves the browser.
bool waitForRoom() {
  const zadizi::ScreenSize need{wizard::kBrowserLeastRows, wizard::kBrowserLeastCols};
  while (!zadizi::holds(zadizi::screenSize(), need)) {
    zadizi::drawTooSmall(need);
    const int key = zadizi::readKey();
    // The Esc is pushed back so the key loop reads it too and leaves the browser; the caller draws
    // nothing meanwhile.
    if (key == zadizi::kKeyEscape) ungetch(key);
    // A closed input also ends the wait, since no key can arrive to change anything.
    if (key == zadizi::kKeyEscape || key == zadizi::kInputClosed) return false;
  }
  return true;
}

void drawBrowser(const LoadedGroups& loaded, ListWindow window, int visible) {
  const std::vector<VaultGroup>& groups = loaded.groups;
  if (!waitForRoom()) return;
  // Sizes are read only after the wait, so they are the ones the terminal grew to.
  const int rows = getmaxy(stdscr);
  const int cols = getmaxx(stdscr);
  // The terminal may have grown while waiting: place the list for its size.
  if (visible != wizard::visibleGroupRows(rows)) {
    visible = wizard::visibleGroupRows(rows);
    // `window` and `visible` are copies, so this placement only affects this draw; the key loop
    // places again for the new height on its next pass.
    window = wizard::placeListWindow(window.selection, window.top, static_cast<int>(groups.size()), visible);
  }
  clear();
  zadizi::drawCell(1, 1, ACS_ULCORNER);
  // The frame spans rows 1 to rows-3 and columns 1 to cols-2. At 80 columns the top line fills
  // columns 2 through 77 (76 cells) between corners at 1 and 78.
  zadizi::drawHorizontalLine(1, 2, ACS_HLINE, cols - 4);
  zadizi::drawCell(1, cols - 2, ACS_URCORNER);
  // Side lines run rows-5 cells from row 2; on a 24-row screen that is rows 2 through 20, above
  // the bottom corners at row 21.
  zadizi::drawVerticalLine(2, 1, ACS_VLINE, rows - 5);
  zadizi::drawVerticalLine(2, cols - 2, ACS_VLINE, rows - 5);
  zadizi::drawCell(rows - 3, 1, ACS_LLCORNER);
  zadizi::drawHorizontalLine(rows - 3, 2, ACS_HLINE, cols - 4);
  zadizi::drawCell(rows - 3, cols - 2, ACS_LRCORNER);

  zadizi::drawText(1, 3, wizard::browserTitle(cols));
  zadizi::drawText(2, 3, wizard::fitBrowserRow(wizard::groupListHeader(), cols));
  // This line separates the header from the list, so list rows start at row 4.
  zadizi::drawHorizontalLine(3, 2, ACS_HLINE, cols - 4);

  const int count = static_cast<int>(groups.size());
  // At most `visible` rows are drawn from window.top. On 24 rows visibleGroupRows gives 16, drawn
  // at rows 4 through 19, inside the frame.
  for (int i = window.top; i < count && i < window.top + visible; ++i) {
    const attr_t attrs = i == window.selection ? A_REVERSE : A_NORMAL;
    zadizi::drawText(4 + (i - window.top), 3,
                     wizard::fitBrowserRow(wizard::groupListRow(groups[static_cast<std::size_t>(i)],
                                                                loaded.health[static_cast<std::size_t>(i)]),
                                           cols),
                     0, attrs);
  }
  refresh();
}

void extractGroup(zadizi::App& app, OpenVault& vault, const VaultGroup& group) {
  std::string outputDirectory;
  if (!zadizi::tuiPrompt(app, tr("KEYHOLD_TITLE_EXTRACT_GROUP"), tr("PROMPT_OUTPUT_DIR_EMPTY_RESTORE"),
                         outputDirectory, 512, "restore")) {
    return;
  }
  if (outputDirectory.empty()) outputDirectory = "restore";

  // Sealed entries need the vault's key: asked for once, on a masked screen.
  const vault_crypto::PassphraseSources passphrases = wizard::wizardPassphraseSources(app);
  // The passphrase sources live on this stack frame. Both exits below reset the vault's pointer to
  // them before they go away.
  vault.setPassphrases(&passphrases);
  std::string log;
  int successes = 0;
  try {
    if (std::optional<std::string> refusal = vault.downgradeRefusal()) throw std::runtime_error(*refusal);
    // Each entry's result adds one log line, and a failed entry is logged rather than thrown. The
    // report is successes over the group's entry count.
    restoreImportEntries(vault, group.number, outputDirectory, [&](const EntryRestoreResult& result) {
      if (result.restored()) ++successes;
      const std::string error = result.failure(VerdictVoice::Wizard);
      log += wizard::extractionLogLine(result.entry, result.restored(),
                                       result.restored() ? result.outcome->path : std::string(),
                                       result.restored() ? result.outcome->bytes : 0, error);
    });
  } catch (const std::exception& failure) {  // a wrong passphrase, a read error: the browser stays
    // Reset before the box too, so this path also leaves the vault with no pointer to the dying
    // sources.
    vault.setPassphrases(nullptr);
    zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_EXTRACT_GROUP"), failure.what());
    return;
  }
  vault.setPassphrases(nullptr);
  zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_EXTRACT_GROUP"),
                        wizard::groupExtractionReport(outputDirectory, successes, group.entries.size(), log));
}

}  // namespace

void tuiBrowseGroups(zadizi::App& app) {
  // Never cleared between loads: the text of a failed load stays until the
  // browser ends.
  std::string error;
  LoadedGroups loaded = loadGroups(app, error);
  // A reference into `loaded`, so after the reload's assignment it names the reloaded list.
  const std::vector<VaultGroup>& groups = loaded.groups;
  if (groups.empty()) {
    showNoGroups(app, error);
    return;
  }

  ListWindow window;
  for (;;) {
    // Recomputed on every pass, so a resize is taken up by the redraw after any key.
    const int visible = wizard::visibleGroupRows(getmaxy(stdscr));
    window = wizard::placeListWindow(window.selection, window.top, static_cast<int>(groups.size()), visible);
    drawBrowser(loaded, window, visible);

    const int key = zadizi::readKey();
    if (key == zadizi::kKeyEscape || key == zadizi::kInputClosed) return;
    switch (key) {
      case KEY_DOWN:
        // The selection may run past either end here; the next pass's placeListWindow clamps it.
        // For example, 0 with KEY_UP gives -1, which becomes 0 again.
        ++window.selection;
        break;
      case KEY_UP:
        --window.selection;
        break;
      case KEY_NPAGE:
        // Paging moves by the visible row count; for example, 16 rows from selection 3 gives 19.
        window.selection += visible;
        break;
      case KEY_PPAGE:
        window.selection -= visible;
        break;
      case 'R':
      case 'r':
        loaded = loadGroups(app, error);
        // `groups` refers to loaded.groups, so this tests the reloaded list.
        if (groups.empty()) {
          showNoGroups(app, error);
          return;
        }
        window.selection = wizard::clampSelection(window.selection, static_cast<int>(groups.size()));
        break;
      case 'E':
      case 'e':
        // The selection is in range here because it was clamped at the top of this pass. A
        // non-empty list means loaded.vault holds an open vault.
        extractGroup(app, *loaded.vault, groups[static_cast<std::size_t>(window.selection)]);
        break;
      default:
        if (zadizi::isEnterKey(key)) {
          zadizi::tuiMessageBox(app, tr("KEYHOLD_TITLE_GROUP_DETAILS"),
                                wizard::groupDetailsText(groups[static_cast<std::size_t>(window.selection)],
                                                         loaded.health[static_cast<std::size_t>(window.selection)]));
        }
        break;  // anything else, a resize included, just redraws
    }
  }
}
