/*
 * Writes one vault entry's bytes into an output directory under the last component of its stored
 * name, and never overwrites a file. The bytes are read and CRC-checked in full before any
 * directory is created. The target is then created exclusively, falling back to numbered names
 * when the name is taken. After writing, the file is synced and closed and the directory synced,
 * and any failure there removes the target. Errors come back as text in `error` with a false
 * result, and exceptions are caught and turned into text the same way.
 */
#include <filesystem>
#include <string>

#include "vault/entry_data.hpp"
#include "vault/file_system.hpp"
#include "vault/vault_index.hpp"

namespace fs = std::filesystem;

namespace {

// After the plain name, numbers 1 to 999 are tried, 1000 candidates in all.
constexpr int kLastNumberedName = 999;

// Creates the target exclusively under the stored name or the first free
// numbered name; the path taken goes to `path`.
std::optional<vault_fs::FileHandle> createFreeTarget(const std::string& directory, const std::string& name,
                                                     std::string& path, std::string& error) {
  const fs::path plain(name);
  const std::string stem = plain.stem().string();
  const std::string extension = plain.extension().string();
  std::error_code code;
  for (int number = 0; number <= kLastNumberedName; ++number) {
    // "report.tar.gz" splits into stem "report.tar" and extension ".gz", giving "report.tar_1.gz";
    // "notes" gives "notes_1".
    const std::string candidate = number == 0 ? name : stem + "_" + std::to_string(number) + extension;
    path = (fs::path(directory) / candidate).string();
    // Exclusive creation fails on a taken name instead of opening it, so an existing file is never
    // written to.
    if (auto file = vault_fs::createExclusive(path, code)) return file;
    // The empty stored name names the directory itself, which is taken too.
    if (code != std::errc::file_exists && code != std::errc::is_a_directory) {
      error = "Erro ao gravar " + path + ": " + code.message();
      return std::nullopt;
    }
  }
  error = "Erro ao gravar " + (fs::path(directory) / name).string() + ": " + name + " and " + stem + "_1" + extension +
          " to " + stem + "_" + std::to_string(kLastNumberedName) + extension + " all exist.";
  return std::nullopt;
}

}  // namespace

bool extractVaultEntry(const VaultEntry& entry, const std::string& outputDirectory, std::string& outputPath,
                       std::uint64_t& bytesWritten, std::string& error) {
  outputPath.clear();
  bytesWritten = 0;
  error.clear();
  // A negative offset is rejected before the unsigned cast, which would turn it into a huge
  // offset.
  if (entry.data_offset < 0) {
    error = "Invalid data offset.";
    return false;
  }
  // The whole entry is held in memory and verified before anything is created, so a bad entry
  // leaves nothing on disk.
  EntryData data = readEntryData(static_cast<std::uint64_t>(entry.data_offset), entry.size, entry.crc32);
  switch (data.status) {
    case EntryData::Status::Ok:
      break;
    case EntryData::Status::CannotOpen:
      error = "Vault nao encontrado.";
      return false;
    case EntryData::Status::Short:
      error = "Read mismatch.";
      return false;
    case EntryData::Status::CrcMismatch:
      error = "CRC mismatch: recorded " + crcHex(entry.crc32) + ", data has " + crcHex(data.computedCrc) + ".";
      return false;
  }

  try {
    if (std::error_code code = vault_fs::makeDirectories(outputDirectory))
      throw fs::filesystem_error("create_directories", outputDirectory, code);
    std::string target;
    // Only the text after the stored name's last "/" is used as the file name.
    auto file = createFreeTarget(outputDirectory, lastNameComponent(entry.file), target, error);
    if (!file) return false;
    // "[OK]" means the copy is on disk, as for the command line's extraction.
    std::error_code code = vault_fs::writeAll(file->get(), data.bytes.data(), data.bytes.size());
    // Each step runs only if the ones before it succeeded; close always runs, and its error counts
    // only when no earlier one did.
    if (!code) code = vault_fs::syncFile(file->get());
    if (std::error_code closeError = file->close(); !code) code = closeError;
    if (!code) code = vault_fs::syncDirectory(outputDirectory);
    if (code) {
      vault_fs::removeFile(target);  // never leave a partial copy behind
      error = "Erro ao gravar " + target + ": " + code.message();
      return false;
    }
    outputPath = target;
    bytesWritten = entry.size;
    return true;
  } catch (const std::exception& caught) {
    error = caught.what();
    return false;
  }
}
