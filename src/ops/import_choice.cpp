/*
 * Turns "last", or a decimal of one to nine digits with no leading zero, into an ImportChoice;
 * nine digits keep the value within int.
 */
#include "ops/import_choice.hpp"

#include <limits>

std::optional<ImportChoice> parseImportChoice(const std::string& text) {
  if (text == "last") return ImportChoice{ImportChoice::Kind::Last, 0};
  if (text.empty() || text.size() > 9 || text[0] == '0') return std::nullopt;
  int number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    number = number * 10 + (c - '0');
  }
  return ImportChoice{ImportChoice::Kind::Number, number};
}
