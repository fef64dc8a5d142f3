#include "vault/entry_data.hpp"

#include <cinttypes>
#include <cstdio>

#include "vault/crc32.hpp"
#include "vault/file_system.hpp"
#include "vault/vault_format.hpp"

EntryData readEntryData(std::uint64_t offset, std::uint64_t size, std::uint32_t recordedCrc) {
  EntryData result;
  std::error_code error;
  auto vault = vault_fs::openRegularForReading(std::string(vault_format::kVaultFileName), error);
  if (!vault) return result;
  const auto length = vault_fs::fileSize(vault->get(), error);
  if (!length) return result;
  result.available = offset <= *length ? *length - offset : 0;
  if (size > result.available) {
    result.status = EntryData::Status::Short;
    return result;
  }
  result.bytes.resize(static_cast<std::size_t>(size));
  const std::uint64_t got = vault_fs::readAt(vault->get(), offset, result.bytes.data(), size, error);
  if (got != size) {
    result.available = got;
    result.bytes.clear();
    result.status = EntryData::Status::Short;
    return result;
  }
  result.computedCrc = computeCrc32(result.bytes.data(), result.bytes.size());
  result.status = result.computedCrc == recordedCrc ? EntryData::Status::Ok : EntryData::Status::CrcMismatch;
  if (result.status != EntryData::Status::Ok) result.bytes.clear();
  return result;
}

std::string lastNameComponent(const std::string& storedName) {
  const std::size_t cut = storedName.find_last_of("/\\");
  return cut == std::string::npos ? storedName : storedName.substr(cut + 1);
}

std::string crcHex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%" PRIX32, value);
  return text;
}
