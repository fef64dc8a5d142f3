#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One stored file as the index sees it.
struct VaultEntry {
  std::string file;
  std::string smart_summary;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
  std::int64_t data_offset = -1;  // first data byte in the vault; -1 until the data is reached
};

// One import block with its complete entries.
struct VaultGroup {
  std::string datetime;
  std::string origin;
  std::vector<VaultEntry> entries;
  std::uint64_t total_bytes = 0;
};

// The vault's import blocks that hold at least one complete entry, in file
// order. When the vault cannot be opened, `error` (if given) becomes
// "Vault vazio ou inexistente." and the list is empty; otherwise `error` is
// left as it was.
std::vector<VaultGroup> loadVaultIndex(std::string* error = nullptr);

// Writes one indexed entry into `outputDirectory` under a name that was free
// (key.bin, else key_1.bin ... key_999.bin), after checking that all its bytes
// are there and match the recorded CRC-32. Never throws: on failure returns
// false with a description in `error`; on success `outputPath` and
// `bytesWritten` tell what was written.
bool extractVaultEntry(const VaultEntry& entry, const std::string& outputDirectory, std::string& outputPath,
                       std::uint64_t& bytesWritten, std::string& error);
