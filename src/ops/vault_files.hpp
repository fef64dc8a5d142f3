#pragma once

#include <cstddef>

#include "ops/command_result.hpp"
#include "ops/console_text.hpp"

// One line per stored file in vault order, in aligned columns: import
// number, import date-time, size, CRC-32 (8 hex digits), tool, scheme, type,
// role ("-" when empty), and the name last. When any file is a key whose
// facts were recorded, four columns stand before the name: fingerprint, bits, end of
// validity and weak reasons ("-" where none); a vault without them lists as
// it always did. With `json`, one JSON array of objects instead (see
// jsonString for bytes that are not UTF-8), each with `plain_size` (sealed
// entries) and `fingerprint`, `bits`, `not_after` and `weak` (null where they
// do not apply). Damaged ranges are warned about on `err`, as `list` does.
//
// Memory stays bounded: the rows are kept to be aligned up to
// `keptRowBytes`, and a vault with more is read a second time instead.
inline constexpr std::size_t kFilesKeptRowBytes = 16 << 20;
CommandResult listFiles(const Console& console, bool json, std::size_t keptRowBytes = kFilesKeptRowBytes);
