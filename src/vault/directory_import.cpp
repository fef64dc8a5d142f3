/*
 * Appends one import block for a directory to the vault file. The block opens with a start marker
 * and lines for the date and time and the origin. Then, for each regular file directly inside the
 * directory, it writes a header (name, size, CRC-32 and any smart fields), the raw bytes and a
 * data trailer, and it closes with an end marker. All writes go through appendOrThrow on one
 * LockedAppendFile. After the end marker the file is synced and closed and its directory synced,
 * and only then is the summary printed. Refusals return Refused after one line on err, and write
 * failures throw.
 */
#include "vault/directory_import.hpp"

#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "smart/smart_info.hpp"
#include "vault/crc32.hpp"
#include "vault/entry_data.hpp"
#include "vault/file_system.hpp"
#include "vault/timestamp.hpp"
#include "vault/vault_format.hpp"

namespace fs = std::filesystem;
namespace vf = vault_format;

namespace {

// Every write failure of an import ends here, with the vault's name and the system's message for
// the error.
[[noreturn]] void throwWriteError(const std::error_code& error) {
  throw std::runtime_error(std::string("Erro ao gravar ") + std::string(vf::kVaultFileName) + ": " + error.message());
}

// All pieces go to a single append call, so the header, bytes and trailer of one entry are handed
// over together.
void appendOrThrow(vault_fs::LockedAppendFile& vault, const std::vector<std::string_view>& pieces) {
  if (std::error_code error = vault.append(pieces)) throwWriteError(error);
}

// Key and value are joined with nothing between them, so any separator has to be part of the key
// constant.
void appendHeaderLine(std::string& header, std::string_view key, const std::string& value) {
  header.append(key).append(value).push_back(vf::kLineFeed);
}

// Every header line of one entry, up to and including "#DATA_BEGIN".
std::string entryHeader(const std::string& name, std::uint64_t size, std::uint32_t crc, const SmartInfo& smart) {
  std::string header;
  appendHeaderLine(header, vf::kFileKey, name);
  appendHeaderLine(header, vf::kSizeKey, std::to_string(size));
  appendHeaderLine(header, vf::kCrc32Key, crcHex(crc));
  // Smart lines appear only for identified files; within them an empty field is left out, but the
  // summary line is always written.
  if (smart.identified) {
    // Pointers avoid copying the strings; the array's order is the order of the lines in the
    // header.
    const std::pair<std::string_view, const std::string*> fields[] = {{vf::kSmartToolKey, &smart.tool},
                                                                      {vf::kSmartSchemeKey, &smart.scheme},
                                                                      {vf::kSmartTypeKey, &smart.type},
                                                                      {vf::kSmartRoleKey, &smart.role}};
    for (const auto& [key, value] : fields)
      if (!value->empty()) appendHeaderLine(header, key, *value);
    appendHeaderLine(header, vf::kSmartSummaryKey, smartSummary(smart));
  }
  header.append(vf::kDataBegin).push_back(vf::kLineFeed);
  return header;
}

// A regular file, links followed; vanished entries are not regular.
bool isRegularFile(const fs::directory_entry& entry) {
  std::error_code error;
  const fs::file_status status = fs::status(entry.path(), error);
  // Checked before the error, so a file removed between listing and status is skipped instead of
  // aborting the import.
  if (status.type() == fs::file_type::not_found) return false;
  if (error) throw fs::filesystem_error("status", entry.path(), error);
  return status.type() == fs::file_type::regular;
}

}  // namespace

// Opening goes through openRegularForReading, so a path that is not a regular file fails to open;
// a failed read throws with the system's message.
std::vector<char> readWholeFile(const std::string& path) {
  std::error_code error;
  auto file = vault_fs::openRegularForReading(path, error);
  if (!file) throw std::runtime_error("Erro ao abrir " + path);
  std::vector<char> bytes;
  if (!vault_fs::readToEnd(file->get(), bytes, error))
    throw std::runtime_error("Erro ao ler " + path + ": " + error.message());
  return bytes;
}

CommandResult importDirectory(const std::string& directory, const ImportChannels& channels) {
  const fs::path directoryPath(directory);
  std::error_code error;
  // The error-code form is used so that a missing path reaches the refusal below instead of
  // throwing; any other status error is thrown.
  const fs::file_status status = fs::status(directoryPath, error);
  if (error && status.type() != fs::file_type::not_found)
    throw fs::filesystem_error("status", directoryPath, error);
  if (status.type() != fs::file_type::directory) {
    channels.err << "Diretrio invalido: " << directory << "\n";
    return CommandResult::Refused;
  }

  // The vault is opened before anything is written, so a refusal here leaves the file untouched.
  auto vault = vault_fs::LockedAppendFile::open(std::string(vf::kVaultFileName), error);
  if (!vault) {
    channels.err << "Erro ao abrir " << vf::kVaultFileName << "\n";
    return CommandResult::Refused;
  }

  // Taken once, so the block header and the printed summary show the same value.
  const std::string timestamp = currentTimestamp();
  std::string head;
  // A torn tail left by a killed writer must not swallow this block's first marker.
  if (!vault->endsAtLineStart()) head.push_back(vf::kLineFeed);
  head.append(vf::kEntryBegin).push_back(vf::kLineFeed);
  appendHeaderLine(head, vf::kDatetimeKey, timestamp);
  appendHeaderLine(head, vf::kOriginKey, directory);
  appendOrThrow(*vault, {head});

  // The leading line feed puts the marker on its own line whatever the file's last byte is.
  static constexpr std::string_view kDataTrailer = "\n#DATA_END\n";
  std::uint64_t total = 0;
  // Only the directory's direct entries are visited; this iterator throws filesystem_error when
  // listing fails.
  for (const fs::directory_entry& entry : fs::directory_iterator(directoryPath)) {
    if (!isRegularFile(entry)) continue;
    const std::string fullPath = entry.path().string();
    const std::string name = entry.path().filename().string();
    std::vector<char> data = readWholeFile(fullPath);
    // The size is the count of bytes actually read, so size and CRC in the header describe exactly
    // the bytes written after it.
    const std::uint64_t size = data.size();
    const std::uint32_t crc = computeCrc32(data.data(), data.size());
    // Smart fields are inferred first and may then be changed by the user's answers, before the
    // header is built from them.
    SmartInfo smart = inferSmartInfo(name, size, directory);
    askSmartQuestions(smart, name, size, channels.questioner);
    // The entry goes to the file in one piece: an interruption leaves whole entries only.
    const std::string header = entryHeader(name, size, crc, smart);
    appendOrThrow(*vault, {header, std::string_view(data.data(), data.size()), kDataTrailer});
    // Only file bytes are counted; headers and markers are not.
    total += size;
  }

  static constexpr std::string_view kBlockTrailer = "#ENTRY_END\n\n";
  // A blank line follows the end marker, separating this block from the next.
  appendOrThrow(*vault, {kBlockTrailer});
  // Sync comes before close, so writeback errors are reported; a close error also counts as a
  // failure.
  if (std::error_code syncError = vault->sync()) throwWriteError(syncError);
  if (std::error_code closeError = vault->close()) throwWriteError(closeError);
  // A vault created by this import must not vanish with a crash after the summary.
  if (std::error_code dirError = vault_fs::syncDirectory(".")) throwWriteError(dirError);

  channels.out << "[Keyhold] Diretrio adicionado: " << directory << "\n"
               << "[Keyhold] Data/hora: " << timestamp << "\n"
               << "[Keyhold] Total bytes armazenados: " << total << "\n";
  channels.out.flush();
  return CommandResult::Completed;
}

// The questioner lives on this stack frame and outlives the import that uses it.
CommandResult importDirectory(const std::string& directory) {
  ConsoleQuestioner questioner(std::cin, std::cout);
  return importDirectory(directory, ImportChannels{std::cout, std::cerr, questioner});
}
