#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reading one entry's stored bytes at its data offset, checked against the
// bytes the vault really has and against the recorded CRC-32.
struct EntryData {
  enum class Status { Ok, CannotOpen, Short, CrcMismatch };
  Status status = Status::CannotOpen;
  std::vector<char> bytes;        // the data when status is Ok
  std::uint64_t available = 0;    // bytes the vault holds from the offset on
  std::uint32_t computedCrc = 0;  // CRC-32 of the bytes read (Ok and CrcMismatch)
};

// The declared size is compared with the vault's length before anything is
// allocated, so a corrupt size cannot exhaust memory.
EntryData readEntryData(std::uint64_t offset, std::uint64_t size, std::uint32_t recordedCrc);

// Last path component of a stored name: what follows its last "/" or "\".
std::string lastNameComponent(const std::string& storedName);

// Upper-case hexadecimal without leading zeros, as the vault records CRC-32 values.
std::string crcHex(std::uint32_t value);
