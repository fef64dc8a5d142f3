#pragma once
// The one way this program includes curses: the wide-character interface,
// and real functions instead of macros, so names such as clear() and
// refresh() do not rewrite member calls of standard containers.

#ifndef NCURSES_WIDECHAR
#define NCURSES_WIDECHAR 1
#endif
#ifndef NCURSES_NOMACROS
#define NCURSES_NOMACROS 1
#endif
#include <curses.h>
