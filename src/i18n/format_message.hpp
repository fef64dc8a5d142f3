#pragma once
// Filling of numbered placeholders ("{0}", "{1}", ...) in catalogue texts.

#include <string>
#include <vector>

// Replaces every "{i}" in `text` with args[i], for i = 0, 1, ... in order.
// Placeholders without an argument stay as they are; an inserted argument is
// not searched again for its own token, but later indices do search it.
std::string formatMessage(std::string text, const std::vector<std::string>& args);
