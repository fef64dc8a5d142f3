#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vault/file_system.hpp"

// What reading a file to import through gave.
struct SourceRead {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
  vault_fs::FileIdentity identity;

  bool operator==(const SourceRead&) const = default;
};

// Reads a file through in pieces of `buffer`'s size, handing each to `sink`.
// With `expected` set, at most that many bytes reach the sink, and a file
// found longer reads as one byte longer. Throws "Erro ao abrir PATH" or
// "Erro ao ler PATH: reason".
SourceRead readSource(const std::string& path, std::vector<char>& buffer,
                      const std::function<void(std::string_view)>& sink,
                      std::optional<std::uint64_t> expected = std::nullopt);
