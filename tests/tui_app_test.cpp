#include <gtest/gtest.h>

#include <langinfo.h>

#include <clocale>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tui_test_terminal.hpp"

namespace {

using namespace tui_test;

TEST(TuiApp, StartsCursesModeWithTheToolkitsColoursAndAQuickEsc) {
  ::unsetenv("ESCDELAY");
  Session session(25, 80);
  EXPECT_TRUE(session.app.active());
  EXPECT_FALSE(isendwin());
  EXPECT_EQ(get_escdelay(), 100);
  ASSERT_TRUE(has_colors());
  short fg = 0;
  short bg = 0;
  pair_content(1, &fg, &bg);
  EXPECT_EQ(fg, COLOR_CYAN);
  EXPECT_EQ(bg, -1);
  pair_content(2, &fg, &bg);
  EXPECT_EQ(fg, COLOR_BLACK);
  EXPECT_EQ(bg, COLOR_CYAN);
  pair_content(3, &fg, &bg);
  EXPECT_EQ(fg, COLOR_YELLOW);
  EXPECT_EQ(bg, -1);

  session.app.shutdown();
  EXPECT_FALSE(session.app.active());
  session.app.shutdown();  // a second call does nothing
  EXPECT_FALSE(session.app.active());
}

TEST(TuiApp, KeepsTheUsersEscDelay) {
  ::setenv("ESCDELAY", "250", 1);
  Session session(25, 80);
  EXPECT_EQ(get_escdelay(), 250);
  ::unsetenv("ESCDELAY");
}

// A bare C locale gets UTF-8 characters for the time of curses mode, so the
// catalogue's accented letters can be shown; the locale is given back after.
TEST(TuiApp, DrawsInUtf8EvenFromABareCLocale) {
  ::setenv("LC_ALL", "C", 1);
  std::setlocale(LC_CTYPE, "C");
  {
    Session session(25, 80);
    EXPECT_STREQ(nl_langinfo(CODESET), "UTF-8");
    session.app.shutdown();
    EXPECT_STREQ(nl_langinfo(CODESET), "ANSI_X3.4-1968");
  }
  ::unsetenv("LC_ALL");
}

TEST(TuiApp, UnknownTerminalTypeIsReportedNotFatal) {
  TestTerminal terminal(25, 80);
  EXPECT_THROW(zadizi::App(terminal.out(), terminal.in(), "no-such-terminal-type"), std::runtime_error);
}

// An exception leaving the screen's owner still gives the terminal back
// (xterm's exit from the alternate screen is written).
TEST(TuiApp, DestructorEndsCursesModeWhileUnwinding) {
  TestTerminal terminal(25, 80);
  try {
    zadizi::App app(terminal.out(), terminal.in(), kColourTerminal);
    throw std::runtime_error("a flow failed");
  } catch (const std::runtime_error&) {
  }
  const std::string& output = terminal.finish();
  const std::size_t enter = output.find("\x1b[?1049h");
  const std::size_t leave = output.rfind("\x1b[?1049l");
  ASSERT_NE(enter, std::string::npos);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_GT(leave, enter);
}

}  // namespace
