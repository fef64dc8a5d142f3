#pragma once
// Widths follow the character locale, as curses' do; the toolkit runs under
// a UTF-8 one. Tests of text and layout run under it too, and give the
// process its locale back afterwards.

#include <gtest/gtest.h>

#include <clocale>
#include <string>

class Utf8LocaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* previous = std::setlocale(LC_CTYPE, nullptr);
    previous_ = previous != nullptr ? previous : "C";
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  }
  void TearDown() override { std::setlocale(LC_CTYPE, previous_.c_str()); }

 private:
  std::string previous_;
};
