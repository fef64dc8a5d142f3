/*
 * Reads an entry's stored bytes from a VaultSource in chunks of at most kEntryChunkBytes. Each
 * chunk goes to an optional sink, and a running CRC-32 is chained across chunks with updateCrc32.
 * describeEntryCheck and the helpers turn results and CRC values into the command line's text.
 */
#include "vault/entry_data.hpp"

#include <cinttypes>
#include <cstdio>
#include <vector>

#include "vault/crc32.hpp"

EntryCheck streamEntryData(VaultSource& vault, std::uint64_t offset, std::uint64_t size, std::uint32_t recordedCrc,
                           const std::function<void(std::string_view)>& sink) {
  EntryCheck check;
  const std::uint64_t length = vault.length();
  // Bytes from the offset to the end, and 0 when the offset lies past the end instead of wrapping.
  // Example: length 100, offset 60 gives 40, so a declared size of 50 returns Short at once.
  check.available = offset <= length ? length - offset : 0;
  if (size > check.available) return check;

  // A 10-byte entry gets a 10-byte buffer, while a 1 MiB entry reuses one 256 KiB buffer four
  // times. Size 0 reads nothing and compares CRC 0 with the recorded value.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, kEntryChunkBytes)));
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - done, buffer.size()));
    const std::size_t got = vault.readAt(offset + done, buffer.data(), want);
    if (got == 0) {  // a source that ended early
      // Status stays Short and available becomes the bytes actually obtained; the sink has already
      // received them.
      check.available = done;
      return check;
    }
    crc = updateCrc32(crc, buffer.data(), got);
    if (sink) sink(std::string_view(buffer.data(), got));
    done += got;
  }
  check.computedCrc = crc;
  check.status = crc == recordedCrc ? EntryCheck::Status::Ok : EntryCheck::Status::CrcMismatch;
  return check;
}

EntryCheck streamEntryData(VaultSource& vault, const VaultEntry& entry,
                           const std::function<void(std::string_view)>& sink) {
  return streamEntryData(vault, static_cast<std::uint64_t>(entry.data_offset), entry.size, entry.crc32, sink);
}

// Any status other than Short, Unframed or Unauthentic, Ok included, gets the CRC wording.
std::string describeEntryCheck(const EntryCheck& check, const std::string& name, std::uint64_t declaredSize,
                               std::uint32_t recordedCrc) {
  if (check.status == EntryCheck::Status::Short)
    return "Dados incompletos no vault para " + name + ": " + std::to_string(declaredSize) + " bytes declarados, " +
           std::to_string(check.available) + " presentes";
  if (check.status == EntryCheck::Status::Unframed)
    return "Dados corrompidos no vault para " + name + ": os dados nao terminam no tamanho declarado";
  if (check.status == EntryCheck::Status::Unauthentic)
    return "Dados corrompidos no vault para " + name + ": os dados cifrados nao se abrem (" + check.failure + ")";
  return "Dados corrompidos no vault para " + name + ": crc32 gravado " + crcHex(recordedCrc) + ", calculado " +
         crcHex(check.computedCrc);
}

std::string lastNameComponent(const std::string& storedName) {
  // "a/b/c.txt" gives "c.txt", "c.txt" stays whole, and "a/" gives an empty name.
  const std::size_t cut = storedName.rfind('/');
  return cut == std::string::npos ? storedName : storedName.substr(cut + 1);
}

std::string crcHex(std::uint32_t value) {
  char text[9];
  // 0x0000BEEF prints as "BEEF"; nine bytes hold eight digits and the terminator.
  std::snprintf(text, sizeof text, "%" PRIX32, value);
  return text;
}
