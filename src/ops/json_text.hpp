#pragma once

#include <string>
#include <string_view>

// `bytes` as a JSON string literal, quotes included. Valid UTF-8 is kept;
// quotes, backslashes and control characters are escaped; a byte that is not
// part of valid UTF-8 becomes the escape of the lone surrogate U+DC00 + byte
// (\udcXX), so any stored bytes give valid JSON and can be told back.
std::string jsonString(std::string_view bytes);
