#pragma once

#include "ops/command_result.hpp"
#include "ops/console_text.hpp"

// One line per stored file in vault order, in aligned columns: import
// number, import date-time, size, CRC-32 (8 hex digits), tool, scheme, type,
// role ("-" when empty), and the name last. With `json`, one JSON array of
// objects instead (see jsonString for bytes that are not UTF-8). Damaged
// ranges are warned about on `err`, as `list` does.
CommandResult listFiles(const Console& console, bool json);
