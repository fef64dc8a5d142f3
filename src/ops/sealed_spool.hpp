#pragma once
// The sealed copies of an import's files, between the plan and the commit.
// A sealed file's CRC-32 goes in its header, before its bytes, and sealing
// draws a fresh random stream header each time, so the bytes are sealed
// once, while planning, and kept here until the commit copies them into the
// vault. The file has no name (it vanishes with the process, whatever ends
// it) and holds only ciphertext.

#include <cstdint>
#include <string>
#include <string_view>

#include "vault/file_system.hpp"

class SealedSpool {
 public:
  // An unnamed file in `directory` (the vault's, so the copy stays on one
  // file system); a named one removed at once where unnamed ones are not had.
  explicit SealedSpool(const std::string& directory);

  // Safe from several threads at once, for regions that do not overlap.
  void writeAt(std::uint64_t offset, std::string_view bytes);
  // Exactly `size` bytes at `offset`; throws when they cannot be read.
  void readAt(std::uint64_t offset, char* buffer, std::size_t size);

 private:
  vault_fs::FileHandle handle_;
};
