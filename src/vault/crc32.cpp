#include "vault/crc32.hpp"

std::array<std::uint32_t, 256> crcTable{};

void initCrcTable() {
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1U) ? (c >> 1) ^ 0xEDB88320U : c >> 1;
    crcTable[i] = c;
  }
}

std::uint32_t computeCrc32(const void* data, std::size_t size) noexcept {
  const auto* p = static_cast<const unsigned char*>(data);
  std::uint32_t crc = 0xFFFFFFFFU;
  for (std::size_t i = 0; i < size; ++i) crc = (crc >> 8) ^ crcTable[(crc ^ p[i]) & 0xFFU];
  return ~crc;
}
