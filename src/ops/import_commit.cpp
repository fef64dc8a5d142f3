#include "ops/import_commit.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "ops/import_authentication.hpp"
#include "ops/progress_meter.hpp"
#include "ops/sealing_pipeline.hpp"
#include "ops/vault_check.hpp"
#include "vault/timestamp.hpp"
#include "vault/vault_format.hpp"
#include "vault/vault_path.hpp"

namespace vf = vault_format;

namespace {

// Files are read again and appended in pieces of this size: large enough
// to cost few calls, small enough that writes go out steadily.
constexpr std::size_t kReadChunkBytes = 256 << 10;

// What a sealed import needs besides its files: the vault's key, its chain,
// and the link the import chains from (every file's sealed bytes are bound
// to it as well).
struct SealingKeys {
  const vault_crypto::VaultKey& key;
  const ImportChain& chain;
  vault_crypto::ChainLink chainsFrom{};
};

struct SealedImport {
  std::uint64_t bytes = 0;       // the files' own bytes stored
  vault_crypto::ChainLink link{};  // its authenticator
};

// Every entry's header and the room for its sealed bytes; what to seal where.
std::vector<FileToSeal> reserveSealedEntries(VaultAppender& vault, const std::vector<const PlannedFile*>& toStore,
                                             const SealingKeys& keys, std::vector<VaultAppender::LaterEntry>& entries) {
  std::vector<FileToSeal> files;
  for (const PlannedFile* file : toStore) {
    entries.push_back(vault.appendEntryFilledLater(
        EntryHeader{file->name, vault_crypto::sealedSize(file->read.size), 0, file->smart,
                    std::string(vault_crypto::kChainedCipherName), file->read.size,
                    entryFactLines(file->facts, true)}));
    files.push_back({file->path, vault_crypto::chainedBinding(file->name, keys.chainsFrom), file->read,
                     entries.back().dataOffset});
  }
  return files;
}

// The files of an import into an encrypted vault: the headers and the room
// first, then the files sealed straight into that room on worker threads.
// The import's authenticator goes last: it covers every entry's header
// exactly as written (CRC included) and every stream's header.
SealedImport appendSealedFiles(VaultAppender& vault, const std::vector<const PlannedFile*>& toStore,
                               const SealingKeys& keys, const std::string& datetime, const std::string& origin,
                               ProgressMeter& progress) {
  const std::uint64_t authenticatorAt =
      vault.beginAuthenticatedImport(datetime, origin, vault_crypto::kLinkBytes * 2);
  std::vector<VaultAppender::LaterEntry> entries;
  const std::vector<FileToSeal> files = reserveSealedEntries(vault, toStore, keys, entries);
  // Each stream's header is the first piece sealed into its room.
  std::map<std::uint64_t, std::size_t> fileAt;  // data offset -> file
  for (std::size_t i = 0; i < files.size(); ++i) fileAt[files[i].offset] = i;
  std::vector<std::string> streamHeaders(files.size());
  auto fill = [&](std::uint64_t at, std::string_view bytes) {
    if (const auto found = fileAt.find(at); found != fileAt.end())
      streamHeaders[found->second] = std::string(bytes.substr(0, vault_crypto::kStreamHeaderBytes));
    vault.fillData(at, bytes);
  };
  vault.beginFilling();
  SealedImport sealed;
  std::uint64_t shown = 0;
  std::vector<AuthenticatedEntry> authenticated;
  std::vector<std::string> headerTexts;  // exactly as written
  {
    SealingPipeline sealing(keys.key, files, fill);
    for (std::size_t index = 0; index < files.size(); ++index) {
      const std::uint32_t crc = sealing.wait(index, [&](std::uint64_t written) {
        if (written > shown) progress.addBytes(written - shown);
        shown = std::max(shown, written);
      });
      headerTexts.push_back(vault.setCrc(entries[index], crc));
      progress.fileDone();
      sealed.bytes += files[index].planned.size;
    }
  }
  for (std::size_t i = 0; i < files.size(); ++i) authenticated.push_back({headerTexts[i], streamHeaders[i]});
  sealed.link = importAuthenticator(keys.chain.key(), keys.chainsFrom, datetime, origin, authenticated);
  vault.setAuthenticator(authenticatorAt, vault_crypto::encodeLink(sealed.link));
  vault.endFilling();
  return sealed;
}

// Where an import into an encrypted vault chains from, read under the lock
// (an import committed since the plan counts). An import whose
// authenticator does not hold would have the new one chain from a forgery:
// refused, with nothing written.
struct ChainEnd {
  vault_crypto::ChainLink chainsFrom{};
  StoredChain stored;  // the chain as the vault holds it
};

ChainEnd chainEndOf(OpenVault& vault) {
  const std::vector<VaultGroup>& imports = vault.framing().imports;
  return {vault.chain().next(imports, vault.authenticity()), storedChain(imports)};
}

// The plan's reading of the vault serves when nothing was appended since
// (a crash's debris cut under the lock was a torn import, on no chain);
// else the vault is read again, through the locked file.
ChainEnd chainForNewImport(ImportPlan& plan, VaultAppender& vault) {
  OpenVault& planned = *plan.existing;
  const bool unchanged = plan.identity == vault.identity() && !planned.writerBusy() &&
                         planned.length() == vault.startLength() + vault.droppedBytes();
  if (unchanged) return chainEndOf(planned);
  std::optional<VaultFile> file = vault.reading();
  if (!file) return {planned.chain().start(), {}};
  OpenVault now(std::make_unique<VaultFile>(std::move(*file)), {});
  const std::vector<VaultGroup>& imports = now.framing().imports;
  return {planned.chain().next(imports, planned.chain().walk(now.source(), imports)), storedChain(imports)};
}

// The files of an import into a plaintext vault, each read again as it is
// appended.
std::uint64_t appendPlainFiles(VaultAppender& vault, const std::vector<const PlannedFile*>& toStore,
                               std::vector<char>& buffer, ProgressMeter& progress) {
  std::uint64_t total = 0;
  for (const PlannedFile* file : toStore) {
    vault.beginEntry(EntryHeader{file->name, file->read.size, file->read.crc, file->smart, {}, 0,
                                 entryFactLines(file->facts, false)});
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

// The first import of a vault it creates encrypted: the vault's own lines,
// then the files sealed in a chain that starts at them. The record begins
// with the import (and the path is noted encrypted) once it is committed.
SealedImport appendIntoNewVault(VaultAppender& vault, const NewVaultKey& fresh,
                                const std::vector<const PlannedFile*>& toStore, const std::string& datetime,
                                const std::string& origin, ProgressMeter& progress, std::optional<VaultWatch>& watch) {
  // Another command may have made the vault since the plan found none.
  if (vault.startLength() != 0)
    throw std::runtime_error("Erro: " + vault_path::vaultPath() +
                             " foi criado por outro comando durante a importacao; nada foi gravado");
  const auto lines = composeVaultKeyLines(fresh.lines);
  vault.beginVault(lines);
  std::vector<std::pair<std::string, std::string>> vaultLines;
  for (const auto& [key, value] : lines) vaultLines.emplace_back(key, value);
  const ImportChain chain(fresh.key, vaultLines);
  watch.emplace(fresh.lines.params.salt, vaultLines, vault_path::vaultPath());
  return appendSealedFiles(vault, toStore, SealingKeys{fresh.key, chain, chain.start()}, datetime, origin, progress);
}

}  // namespace

std::optional<CommittedImport> commitImport(ImportPlan& plan, const Console& console, std::ostream& err) {
  VaultAppender& vault = *plan.vault;
  // Only the append and its sync hold the lock.
  if (std::error_code lockError = vault.lock()) {
    err << vaultOpenRefusal(lockError) << "\n";
    return std::nullopt;
  }
  // A crash's debris was cut from the vault's end before anything else.
  if (vault.droppedBytes() > 0) err << droppedTailNotice(vault.droppedBytes()) << "\n";
  CommittedImport committed{currentTimestamp(), 0, true, {}};
  std::uint64_t plannedBytes = 0;
  for (const PlannedFile& file : plan.files) plannedBytes += file.read.size;
  std::vector<char> buffer(kReadChunkBytes);
  ProgressMeter progress(console, "gravando", plan.files.size(), plannedBytes);
  std::function<void()> recordAfterCommit;
  std::optional<VaultWatch> createdWatch;
  try {
    // A vault created since the plan may be among the files (by its name).
    std::vector<const PlannedFile*> toStore;
    for (const PlannedFile& file : plan.files) {
      if (file.read.identity == vault.identity())
        err << "[Keyhold] " << console.forErr(file.name) << " ignorado: e o proprio vault.\n";
      else
        toStore.push_back(&file);
    }
    if (plan.creating) {
      const SealedImport sealed = appendIntoNewVault(vault, *plan.creating, toStore, committed.datetime,
                                                     plan.directory, progress, createdWatch);
      committed.bytes = sealed.bytes;
      committed.createdEncrypted = true;
      recordAfterCommit = [&createdWatch, &committed, link = sealed.link] {
        committed.recordMoved = createdWatch->moveForward(1, link);
        committed.recordWarnings = createdWatch->takeWarnings();
      };
    } else if (plan.encrypted()) {
      const vault_crypto::VaultKey& key = plan.existing->key();
      const ImportChain& chain = plan.existing->chain();
      const ChainEnd end = chainForNewImport(plan, vault);
      VaultWatch& watch = *plan.existing->watch();
      // The plan already said any rollback; one found only now is said too.
      const std::optional<std::string> rollback = watch.rollbackFound(end.stored);
      const SealedImport sealed = appendSealedFiles(vault, toStore, SealingKeys{key, chain, end.chainsFrom},
                                                    committed.datetime, plan.directory, progress);
      committed.bytes = sealed.bytes;
      const vault_crypto::ChainLink link = sealed.link;
      // A vault found cut back keeps its alarm: the record is not moved back
      // with it. A record that cannot move is a warning: the import stands.
      if (!rollback)
        recordAfterCommit = [&watch, &committed, imports = end.stored.size() + 1, link] {
          committed.recordMoved = watch.moveForward(imports, link);
          committed.recordWarnings = watch.takeWarnings();
        };
    } else {
      vault.beginImport(committed.datetime, plan.directory);
      committed.bytes = appendPlainFiles(vault, toStore, buffer, progress);
    }
    vault.endImport();
    // This machine's record moves on with the import, under the lock, so
    // no reader takes the vault for one cut back.
    vault.commit(recordAfterCommit);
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
