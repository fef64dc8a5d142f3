#include "ops/import_commit.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "ops/progress_meter.hpp"
#include "ops/sealing_pipeline.hpp"
#include "vault/timestamp.hpp"
#include "vault/vault_format.hpp"

namespace vf = vault_format;

namespace {

// Files are read again and appended in pieces of this size: large enough
// to cost few calls, small enough that writes go out steadily.
constexpr std::size_t kReadChunkBytes = 256 << 10;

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

// The files of an import into a plaintext vault, each read again as it is
// appended.
std::uint64_t appendPlainFiles(VaultAppender& vault, const std::vector<const PlannedFile*>& toStore,
                               std::vector<char>& buffer, ProgressMeter& progress) {
  std::uint64_t total = 0;
  for (const PlannedFile* file : toStore) {
    vault.beginEntry(EntryHeader{file->name, file->read.size, file->read.crc, file->smart, {}, 0});
    const SourceRead copied = readSource(file->path, buffer, [&](std::string_view bytes) {
      vault.appendData(bytes);
      progress.addBytes(bytes.size());
    }, file->read.size);
    if (copied != file->read)
      throw std::runtime_error("Erro ao ler " + file->path + ": o arquivo mudou durante a importacao");
    vault.endEntry();
    progress.fileDone();
    total += file->read.size;
  }
  return total;
}

}  // namespace

std::optional<CommittedImport> commitImport(ImportPlan& plan, const Console& console, std::ostream& err) {
  VaultAppender& vault = *plan.vault;
  // Only the append and its sync hold the lock.
  if (vault.lock()) {
    err << "Erro ao abrir " << vf::kVaultFileName << "\n";
    return std::nullopt;
  }
  CommittedImport committed{currentTimestamp(), 0};
  std::uint64_t plannedBytes = 0;
  for (const PlannedFile& file : plan.files) plannedBytes += file.read.size;
  std::vector<char> buffer(kReadChunkBytes);
  ProgressMeter progress(console, "gravando", plan.files.size(), plannedBytes);
  try {
    // A vault created since the plan may be among the files (by its name).
    std::vector<const PlannedFile*> toStore;
    for (const PlannedFile& file : plan.files) {
      if (file.read.identity == vault.identity())
        err << "[Keyhold] " << console.forErr(file.name) << " ignorado: e o proprio vault.\n";
      else
        toStore.push_back(&file);
    }
    vault.beginImport(committed.datetime, plan.directory);
    committed.bytes = plan.pendingKey ? appendSealedFiles(vault, toStore, plan.pendingKey->key(), buffer, progress)
                                      : appendPlainFiles(vault, toStore, buffer, progress);
    vault.endImport();
    vault.commit();
    progress.clear();
  } catch (const std::exception& failure) {
    progress.clear();
    if (std::error_code undo = vault.rollback())
      throw std::runtime_error(std::string(failure.what()) + "; a importacao incompleta ficou no vault (" +
                               undo.message() + ")");
    throw;
  }
  return committed;
}
