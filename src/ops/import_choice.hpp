#pragma once
// Which import a command means: any (the first that fits), a number from 1
// in vault order, or the newest.

#include <optional>
#include <string>

struct ImportChoice {
  enum class Kind { Any, Number, Last };
  Kind kind = Kind::Any;
  int number = 0;
};

// "last" or a decimal import number from 1 up; nothing for anything else
// ("0", "-1", "2x", " 3", "").
std::optional<ImportChoice> parseImportChoice(const std::string& text);
