/*
 * Reads a file to import in buffer-sized pieces and hands each piece to the sink, while building
 * up its size, CRC-32 and file identity. Two reads can then be compared with ==.
 */
#include "ops/source_file.hpp"

#include <stdexcept>

#include "vault/crc32.hpp"

SourceRead readSource(const std::string& path, std::vector<char>& buffer,
                      const std::function<void(std::string_view)>& sink, std::optional<std::uint64_t> expected) {
  struct stat info {};
  std::error_code error;
  auto file = vault_fs::openRegularForReading(path, info, error);
  if (!file) throw std::runtime_error("Erro ao abrir " + path);
  SourceRead read;
  read.identity = vault_fs::identityOf(info);
  for (;;) {
    std::size_t want = buffer.size();
    // With expected set, it asks for at most one byte past it. For example, with expected 100 and
    // 100 bytes read so far, want is 1, so growth shows without reading on.
    if (expected) want = static_cast<std::size_t>(std::min<std::uint64_t>(want, *expected - read.size + 1));
    const auto got = vault_fs::readSome(file->get(), buffer.data(), want, error);
    if (!got) throw std::runtime_error("Erro ao ler " + path + ": " + error.message());
    if (*got == 0) break;
    const std::size_t useful = *got;
    if (expected && read.size + useful > *expected) {
      read.size = *expected + 1;  // grown since it was planned: reads as changed
      return read;
    }
    read.crc = updateCrc32(read.crc, buffer.data(), useful);
    if (sink) sink(std::string_view(buffer.data(), useful));
    read.size += useful;
  }
  return read;
}
