#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

// CRC-32 (ISO-HDLC: reflected polynomial 0xEDB88320, initial value and final
// complement 0xFFFFFFFF), the checksum recorded for every stored file.

// The byte-at-a-time table, filled by initCrcTable at program start.
extern std::array<std::uint32_t, 256> crcTable;

// Fills crcTable (and the wider tables derived from it), once; later calls
// return at once. Safe from any thread.
void initCrcTable();

// Checksum of a byte sequence; fills the tables first if nobody has.
std::uint32_t computeCrc32(const void* data, std::size_t size) noexcept;
// The checksum of the bytes whose checksum is `previous` followed by these:
// a stream is checked chunk by chunk, starting from 0.
std::uint32_t updateCrc32(std::uint32_t previous, const void* data, std::size_t size) noexcept;
inline std::uint32_t computeCrc32(std::string_view bytes) noexcept {
  return computeCrc32(bytes.data(), bytes.size());
}
