#include "tui/app.hpp"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <stdexcept>

#include "tui/colours.hpp"
#include "tui/curses_api.hpp"
// Last: it defines terminal capability names as macros.
#include <term.h>

namespace zadizi {
namespace {

// Esc is told from the start of a key sequence by waiting this long (ms);
// curses' own second makes every Esc feel unanswered.
constexpr int kEscapeDelayMs = 100;

// Takes the character encoding from the environment. A bare "C"/"POSIX"
// locale usually just means nothing was configured (containers, cron,
// ssh without locale forwarding) on a terminal that is UTF-8 nonetheless;
// there C.UTF-8 is taken so accented texts are not all shown as "?".
void adoptCharacterLocale() {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = nl_langinfo(CODESET);
  if (codeset != nullptr && std::strcmp(codeset, "ANSI_X3.4-1968") == 0) {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
}

}  // namespace

App::App() { start(stdout, stdin, nullptr); }

App::App(std::FILE* out, std::FILE* in, const char* terminalType) { start(out, in, terminalType); }

App::~App() { shutdown(); }

void App::start(std::FILE* out, std::FILE* in, const char* terminalType) {
  active_ = false;
  const char* previous = std::setlocale(LC_CTYPE, nullptr);
  previousCharacterLocale_ = previous != nullptr ? previous : "C";
  adoptCharacterLocale();

  // newterm rather than initscr: initscr ends the process when the terminal
  // type is unknown. The type is looked up on its own first, because a
  // newterm that fails loses memory inside curses.
  int lookup = 0;
  const bool known = setupterm(terminalType, fileno(out), &lookup) == OK;
  if (known) del_curterm(cur_term);
  screen_ = known ? newterm(terminalType, out, in) : nullptr;
  if (screen_ == nullptr) {
    std::setlocale(LC_CTYPE, previousCharacterLocale_.c_str());
    const char* type = terminalType != nullptr ? terminalType : std::getenv("TERM");
    throw std::runtime_error(std::string("nao foi possivel abrir o terminal em tela cheia (TERM=") +
                             (type != nullptr ? type : "") + ")");
  }
  set_term(screen_);
  cbreak();
  noecho();
  keypad(stdscr, TRUE);
  curs_set(0);
  if (coloursOn()) {
    start_color();
    // Pairs 1 and 3 keep the terminal's own background where the library
    // allows it; elsewhere black is the nearest.
    const short background = use_default_colors() == OK ? -1 : COLOR_BLACK;
    init_pair(kPairFrame, COLOR_CYAN, background);
    init_pair(kPairFocus, COLOR_BLACK, COLOR_CYAN);
    init_pair(kPairHint, COLOR_YELLOW, background);
  }
  if (std::getenv("ESCDELAY") == nullptr) set_escdelay(kEscapeDelayMs);
  active_ = true;
}

void App::shutdown() {
  if (!active_) return;
  active_ = false;
  endwin();
  delscreen(screen_);
  screen_ = nullptr;
  std::setlocale(LC_CTYPE, previousCharacterLocale_.c_str());
}

}  // namespace zadizi
