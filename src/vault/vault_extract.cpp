/*
 * Finds a named entry in the vault, checks its stored bytes and writes them into the restore
 * directory. findFirstEntry scans the import groups once through a stream, which is closed before
 * readEntryData reads the data again; the entry's size comes from its framing's size text.
 * replaceWith writes a temporary file and renames it over the target, syncing the file and the
 * directory, and removes the temporary on any failure.
 */
#include "vault/vault_extract.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "vault/entry_data.hpp"
#include "vault/file_system.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;

namespace {

struct Match {
  VaultEntry entry;
  EntryFraming framing;
};

std::optional<Match> findFirstEntry(std::istream& in, const std::string& name) {
  VaultReader reader(in);
  VaultGroup group;
  std::vector<EntryFraming> framing;
  // nextGroup fills `framing` with one record per entry, in the same order as group.entries, so
  // index i pairs them.
  while (reader.nextGroup(group, &framing)) {
    for (std::size_t i = 0; i < group.entries.size(); ++i)
      if (group.entries[i].file == name) return Match{std::move(group.entries[i]), std::move(framing[i])};
  }
  return std::nullopt;
}

[[noreturn]] void throwWriteError(const std::string& path, const std::error_code& error) {
  throw std::runtime_error("Erro ao gravar " + path + ": " + error.message());
}

// Writes `bytes` to a fresh file in `directory` and renames it to `target`.
void replaceWith(const std::string& directory, const std::string& target, const std::vector<char>& bytes) {
  std::string temporary;
  std::error_code error;
  auto file = vault_fs::createTemporaryIn(directory, temporary, error);
  if (!file) throwWriteError(target, error);
  error = vault_fs::writeAll(file->get(), bytes.data(), bytes.size());
  if (!error) error = vault_fs::syncFile(file->get());
  // The close's error counts only when nothing failed before it, so the first failure is the one
  // reported.
  if (std::error_code closeError = file->close(); !error) error = closeError;
  if (!error) error = vault_fs::replaceFile(temporary, target);
  if (!error) error = vault_fs::syncDirectory(directory);  // the rename itself must survive a crash
  if (error) {
    // Without this, any failed step would leave the temporary file in the directory; it is removed
    // before the throw.
    vault_fs::removeFile(temporary);
    throwWriteError(target, error);
  }
}

}  // namespace

CommandResult extractFromVault(const std::string& name, std::ostream& out, std::ostream& err) {
  std::ifstream in;
  if (!openVaultForReading(in)) {
    err << "Vault nao encontrado.\n";
    return CommandResult::Refused;
  }
  std::optional<Match> match = findFirstEntry(in, name);
  in.close();
  if (!match) {
    err << "[Keyhold] Arquivo " << name << " nao encontrado no vault.\n";
    return CommandResult::Refused;
  }

  // A missing size line reads as 0 bytes.
  const std::uint64_t size = match->framing.sizeText ? parseSizeStrict(*match->framing.sizeText) : 0;
  const std::string outputName = lastNameComponent(name);
  // "." or ".." would make the target restore/ itself or its parent.
  if (outputName.empty() || outputName == "." || outputName == "..")
    throw std::runtime_error("Nome invalido para restaurar: " + name);

  EntryData data = readEntryData(static_cast<std::uint64_t>(match->entry.data_offset), size, match->entry.crc32);
  // Each status other than Ok ends in an exception, so nothing is written unless readEntryData
  // reported Ok.
  switch (data.status) {
    case EntryData::Status::Ok:
      break;
    case EntryData::Status::CannotOpen:
      throw std::runtime_error("Erro ao abrir " + std::string(vf::kVaultFileName));
    case EntryData::Status::Short:
      throw std::runtime_error("Dados incompletos no vault para " + name + ": " + std::to_string(size) +
                               " bytes declarados, " + std::to_string(data.available) + " presentes");
    case EntryData::Status::CrcMismatch:
      throw std::runtime_error("Dados corrompidos no vault para " + name + ": crc32 gravado " +
                               crcHex(match->entry.crc32) + ", calculado " + crcHex(data.computedCrc));
  }

  const std::string directory(vf::kRestoreDirName);
  if (std::error_code error = vault_fs::makeDirectory(directory))
    throw std::filesystem::filesystem_error("create_directory", directory, error);
  const std::string target = directory + "/" + outputName;
  replaceWith(directory, target, data.bytes);
  out << "[Keyhold] Extraido para " << target << " (" << size << " bytes)\n";
  out.flush();
  return CommandResult::Completed;
}
