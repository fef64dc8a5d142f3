#include "ops/directory_import.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "ops/console_text.hpp"
#include "ops/progress_meter.hpp"
#include "ops/sealing_pipeline.hpp"
#include "ops/source_file.hpp"
#include "ops/vault_encryption.hpp"
#include "smart/smart_info.hpp"
#include "vault/file_system.hpp"
#include "vault/timestamp.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_source.hpp"
#include "vault/vault_writer.hpp"

namespace vf = vault_format;

namespace {

// Files are read and appended in pieces of this size: large enough to cost
// few calls, small enough that writes go out steadily.
constexpr std::size_t kReadChunkBytes = 256 << 10;

struct PlannedFile {
  std::string name;
  std::string path;
  SourceRead read;  // what the plan read: the commit must read the same again
  SmartInfo smart;
};

// The directory joined with a name, as a path library joins them.
std::string joinPath(const std::string& directory, const std::string& name) {
  return directory.back() == '/' ? directory + name : directory + "/" + name;
}

// The questions, with the progress line erased before each is asked, and
// none asked before the passphrase is known to be right.
class QuietQuestioner final : public SmartQuestioner {
 public:
  QuietQuestioner(SmartQuestioner& inner, ProgressMeter& progress, const std::function<void()>& beforeAsking)
      : inner_(inner), progress_(progress), beforeAsking_(beforeAsking) {}
  ThirtyTwoByteAnswer askThirtyTwoByteMenu(const std::string& fileName) override {
    beforeAsking_();
    progress_.clear();
    return inner_.askThirtyTwoByteMenu(fileName);
  }
  std::string askDescription(const std::string& fileName, std::uint64_t size) override {
    beforeAsking_();
    progress_.clear();
    return inner_.askDescription(fileName, size);
  }

 private:
  SmartQuestioner& inner_;
  ProgressMeter& progress_;
  const std::function<void()>& beforeAsking_;
};

// The files of an import into an encrypted vault: every entry's header and
// the room for its sealed bytes first, then the files sealed into that room
// on worker threads. A sealed file's CRC is known only at the end; a CRC too
// short for the eight digits its header keeps (one in sixteen) has the file
// sealed anew, under a new stream header, into the same room.
std::uint64_t appendSealedFiles(VaultAppender& vault, const std::vector<const PlannedFile*>& toStore,
                                const vault_crypto::VaultKey& key, std::vector<char>& buffer,
                                ProgressMeter& progress) {
  std::vector<FileToSeal> files;
  std::vector<VaultAppender::LaterEntry> entries;
  for (const PlannedFile* file : toStore) {
    entries.push_back(vault.appendEntryFilledLater(EntryHeader{file->name, vault_crypto::sealedSize(file->read.size),
                                                               0, file->smart, std::string(vault_crypto::kCipherName),
                                                               file->read.size}));
    files.push_back({file->path, file->name, file->read, entries.back().dataOffset});
  }
  vault.beginFilling();
  std::uint64_t total = 0, shown = 0;
  {
    SealingPipeline sealing(key, files, [&vault](std::uint64_t at, std::string_view bytes) { vault.fillData(at, bytes); });
    for (std::size_t index = 0; index < files.size(); ++index) {
      std::uint32_t crc = sealing.wait(index, [&](std::uint64_t written) {
        if (written > shown) progress.addBytes(written - shown);
        shown = std::max(shown, written);
      });
      while (!vault.setCrc(entries[index], crc)) {
        std::uint64_t at = files[index].offset;
        crc = sealSourceFile(key, files[index], buffer, [&](std::string_view piece) {
          vault.fillData(at, piece);
          at += piece.size();
        });
      }
      progress.fileDone();
      total += files[index].planned.size;
    }
  }
  vault.endFilling();
  return total;
}

std::optional<std::string> unstorableSmartReason(const SmartInfo& smart) {
  if (!smart.identified) return std::nullopt;
  for (const std::string* value : {&smart.tool, &smart.scheme, &smart.type, &smart.role})
    if (auto reason = unstorableReason(*value)) return reason;
  return unstorableReason(smartSummary(smart));
}

}  // namespace

CommandResult importDirectory(const std::string& directory, const ImportChannels& channels) {
  const Console console{channels.out, channels.err, channels.outTerminal, channels.errTerminal};
  auto& fs = vault_fs::fileSystem();

  struct stat directoryInfo {};
  if (fs.stat(directory.c_str(), &directoryInfo) != 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      throw std::filesystem::filesystem_error("status", directory, vault_fs::lastError());
    directoryInfo.st_mode = 0;
  }
  if (!S_ISDIR(directoryInfo.st_mode)) {
    channels.err << "Diretrio invalido: " << console.forErr(directory) << "\n";
    return CommandResult::Refused;
  }
  // The directory is written as the import's origin line: it must fit on one line.
  if (auto reason = unstorableReason(directory)) {
    channels.err << "Diretrio invalido: " << escapeControlBytes(directory) << " (" << *reason << ")\n";
    return CommandResult::Refused;
  }

  const std::string vaultPath(vf::kVaultFileName);
  std::error_code error;
  std::optional<VaultAppender> vault = VaultAppender::prepare(vaultPath, error);
  if (!vault) {
    channels.err << vaultOpenRefusal(error) << "\n";
    return CommandResult::Refused;
  }
  std::optional<vault_fs::FileIdentity> vaultIdentity;
  bool vaultIsFile = false;
  if (struct stat vaultInfo {}; fs.stat(vaultPath.c_str(), &vaultInfo) == 0) {
    vaultIdentity = vault_fs::identityOf(vaultInfo);
    vaultIsFile = S_ISREG(vaultInfo.st_mode);
  } else if (errno != ENOENT)
    throw std::filesystem::filesystem_error("status", vaultPath, vault_fs::lastError());
  // An encrypted vault: its passphrase asked for once and checked before
  // anything else happens.
  // The key is derived while the files are read; it is settled (a wrong
  // passphrase thrown) before any question, any other message and the commit.
  std::optional<PendingVaultKey> pendingKey;
  // (A vault that is there but cannot be read could be either: refused.)
  if (std::optional<VaultFile> existing = VaultFile::open(vaultPath, error); !existing && vaultIsFile) {
    channels.err << vaultOpenRefusal(error) << "\n";
    return CommandResult::Refused;
  } else if (existing) {
    if (const std::optional<VaultKeyLines> lines = readVaultKeyLines(*existing))
      pendingKey.emplace(*lines, channels.passphrases != nullptr ? *channels.passphrases
                                                                 : vault_crypto::PassphraseSources::fromProcess());
  }
  const std::function<void()> settleKey = [&] {
    if (pendingKey) pendingKey->key();
  };
  auto note = [&]() -> std::ostream& {
    settleKey();
    return channels.err;
  };
  auto noteVaultLeftOut = [&](const std::string& name) {
    note() << "[Keyhold] " << console.forErr(name) << " ignorado: e o proprio vault.\n";
  };

  // The plan: nothing is locked or written yet. First what the directory
  // holds, then each file read through and asked about.
  std::vector<std::string> names;
  if (fs.listDirectory(directory.c_str(), names) != 0)
    throw std::filesystem::filesystem_error("directory_iterator", directory, vault_fs::lastError());
  struct Candidate {
    std::string name, path;
    std::uint64_t size;
  };
  std::vector<Candidate> candidates;
  std::uint64_t candidateBytes = 0;
  bool someLeftOut = false;
  for (const std::string& name : names) {
    const std::string path = joinPath(directory, name);
    struct stat info {};
    if (fs.stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // vanished since the listing
      throw std::filesystem::filesystem_error("status", path, vault_fs::lastError());
    }
    if (!S_ISREG(info.st_mode)) continue;
    if (vaultIdentity && vault_fs::identityOf(info) == *vaultIdentity) {
      noteVaultLeftOut(name);
      continue;
    }
    if (auto reason = unstorableReason(name)) {
      note() << "[Keyhold] Arquivo nao armazenado, o nome " << *reason << ": " << escapeControlBytes(name)
                   << "\n";
      someLeftOut = true;
      continue;
    }
    candidates.push_back({name, path, static_cast<std::uint64_t>(info.st_size)});
    candidateBytes += static_cast<std::uint64_t>(info.st_size);
  }

  std::vector<char> buffer(kReadChunkBytes);
  std::vector<PlannedFile> plan;
  {
    ProgressMeter progress(console, "lendo", candidates.size(), candidateBytes);
    QuietQuestioner questioner(channels.questioner, progress, settleKey);
    for (const Candidate& candidate : candidates) {
      const SourceRead read =
          readSource(candidate.path, buffer, [&](std::string_view bytes) { progress.addBytes(bytes.size()); });
      progress.fileDone();
      SmartInfo smart = inferSmartInfo(candidate.name, read.size, directory);
      askSmartQuestions(smart, candidate.name, read.size, questioner);
      if (auto reason = unstorableSmartReason(smart)) {
        progress.clear();
        note() << "[Keyhold] Arquivo nao armazenado, a descricao " << *reason << ": "
                     << escapeControlBytes(candidate.name) << "\n";
        someLeftOut = true;
        continue;
      }
      plan.push_back({candidate.name, candidate.path, read, std::move(smart)});
    }
  }

  // The commit: only the append and its sync hold the lock.
  settleKey();
  if (std::error_code lockError = vault->lock()) {
    channels.err << vaultOpenRefusal(lockError) << "\n";
    return CommandResult::Refused;
  }
  if (vault->droppedBytes() > 0) channels.err << droppedTailNotice(vault->droppedBytes()) << "\n";
  const std::string timestamp = currentTimestamp();
  std::uint64_t total = 0;
  std::uint64_t plannedBytes = 0;
  for (const PlannedFile& file : plan) plannedBytes += file.read.size;
  ProgressMeter progress(console, "gravando", plan.size(), plannedBytes);
  try {
    // A vault created since the plan may be among the files (by its name).
    std::vector<const PlannedFile*> toStore;
    for (const PlannedFile& file : plan) {
      if (file.read.identity == vault->identity()) noteVaultLeftOut(file.name);
      else toStore.push_back(&file);
    }
    vault->beginImport(timestamp, directory);
    if (pendingKey) {
      total = appendSealedFiles(*vault, toStore, pendingKey->key(), buffer, progress);
    } else {
      for (const PlannedFile* file : toStore) {
        vault->beginEntry(EntryHeader{file->name, file->read.size, file->read.crc, file->smart, {}, 0});
        const SourceRead copied =
            readSource(file->path, buffer, [&](std::string_view bytes) {
              vault->appendData(bytes);
              progress.addBytes(bytes.size());
            }, file->read.size);
        if (copied != file->read)
          throw std::runtime_error("Erro ao ler " + file->path + ": o arquivo mudou durante a importacao");
        vault->endEntry();
        progress.fileDone();
        total += file->read.size;
      }
    }
    vault->endImport();
    vault->commit();
    progress.clear();
  } catch (const std::exception& failure) {
    progress.clear();
    if (std::error_code undo = vault->rollback())
      throw std::runtime_error(std::string(failure.what()) + "; a importacao incompleta ficou no vault (" +
                               undo.message() + ")");
    throw;
  }

  channels.out << "[Keyhold] Diretrio adicionado: " << console.forOut(directory) << "\n"
               << "[Keyhold] Data/hora: " << timestamp << "\n"
               << "[Keyhold] Total bytes armazenados: " << total << "\n";
  channels.out.flush();
  return someLeftOut ? CommandResult::Incomplete : CommandResult::Completed;
}

CommandResult importDirectory(const std::string& directory) {
  const Console console = Console::standard();
  ConsoleQuestioner questioner(std::cin, std::cout, console.outTerminal ? escapeControlBytes : nullptr);
  return importDirectory(directory,
                         ImportChannels{std::cout, std::cerr, questioner, console.outTerminal, console.errTerminal});
}
