#pragma once

#include <cstddef>
#include <cstdint>

// The two ways computeCrc32 can run (`previous` as for updateCrc32), exposed so tests hold each of them to
// the same results. Both need initCrcTable to have run.
namespace crc32_kernels {

// Table-driven, four interleaved 8-byte lanes; runs on any machine.
std::uint32_t portableCrc32(const void* data, std::size_t size, std::uint32_t previous = 0) noexcept;

// True when this CPU can carry out carryLessCrc32.
bool carryLessAvailable() noexcept;

// Carry-less multiplication folding (x86 PCLMULQDQ). Only call it when
// carryLessAvailable() is true.
std::uint32_t carryLessCrc32(const void* data, std::size_t size, std::uint32_t previous = 0) noexcept;

}  // namespace crc32_kernels
