#include "ops/import_commit.hpp"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <vector>

#include "crypto/file_seal.hpp"
#include "crypto/header_values.hpp"
#include "ops/import_authentication.hpp"
#include "ops/progress_meter.hpp"
#include "ops/record_fork.hpp"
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

std::vector<std::pair<std::string_view, std::string>> lineViews(
    const std::vector<std::pair<std::string, std::string>>& lines) {
  std::vector<std::pair<std::string_view, std::string>> views;
  for (const auto& [key, value] : lines) views.emplace_back(key, value);
  return views;
}

// Every entry's header and the room for its sealed bytes; what to seal where.
std::vector<FileToSeal> reserveSealedEntries(VaultAppender& vault, const std::vector<FileToWrite>& toStore,
                                             const SealingKeys& keys, std::vector<VaultAppender::LaterEntry>& entries) {
  std::vector<FileToSeal> files;
  for (const FileToWrite& file : toStore) {
    entries.push_back(vault.appendEntryFilledLater(
        EntryHeader{file.name, vault_crypto::sealedSize(file.read.size), 0, file.smart,
                    std::string(vault_crypto::kChainedCipherName), file.read.size, lineViews(file.sealedLines)}));
    files.push_back({file.path, vault_crypto::chainedBinding(file.name, keys.chainsFrom), file.read,
                     entries.back().dataOffset, file.bytes});
  }
  return files;
}

// The files of an import into an encrypted vault: the headers and the room
// first, then the files sealed straight into that room on worker threads.
// The import's authenticator goes last: it covers every entry's header
// exactly as written (CRC included) and every stream's header.
SealedImport appendSealedFiles(VaultAppender& vault, const ImportToWrite& import, const SealingKeys& keys,
                               ProgressMeter& progress) {
  const std::uint64_t authenticatorAt =
      vault.beginAuthenticatedImport(*import.datetime, import.origin, vault_crypto::kLinkBytes * 2);
  std::vector<VaultAppender::LaterEntry> entries;
  const std::vector<FileToSeal> files = reserveSealedEntries(vault, import.files, keys, entries);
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
  sealed.link = importAuthenticator(keys.chain.key(), keys.chainsFrom, *import.datetime, import.origin, authenticated);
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
  if (plannedVaultUnchanged(plan, vault)) return chainEndOf(planned);
  std::optional<VaultFile> file = vault.reading();
  if (!file) return {planned.chain().start(), {}};
  OpenVault now(std::make_unique<VaultFile>(std::move(*file)), {});
  const std::vector<VaultGroup>& imports = now.framing().imports;
  return {planned.chain().next(imports, planned.chain().walk(now.source(), imports)), storedChain(imports)};
}

// The file's own bytes to `sink`, from wherever they come; bytes that are
// no longer what the plan read are thrown.
void streamPlainBytes(const FileToWrite& file, std::vector<char>& buffer,
                      const std::function<void(std::string_view)>& sink) {
  if (file.bytes) {
    file.bytes(buffer, sink);
    return;
  }
  if (readSource(file.path, buffer, sink, file.read.size) != file.read)
    throw std::runtime_error("Erro ao ler " + file.path + ": o arquivo mudou durante a importacao");
}

// The files of an import into a plaintext vault, each read again as it is
// appended.
std::uint64_t appendPlainFiles(VaultAppender& vault, const std::vector<FileToWrite>& toStore,
                               std::vector<char>& buffer, ProgressMeter& progress) {
  std::uint64_t total = 0;
  for (const FileToWrite& file : toStore) {
    vault.beginEntry(EntryHeader{file.name, file.read.size, file.read.crc, file.smart, {}, 0,
                                 lineViews(file.plainLines)});
    streamPlainBytes(file, buffer, [&](std::string_view bytes) {
      vault.appendData(bytes);
      progress.addBytes(bytes.size());
    });
    vault.endEntry();
    progress.fileDone();
    total += file.read.size;
  }
  return total;
}

// Every import sealed and chained one after another; what moves this
// machine's record once they are on stable storage.
std::function<void()> appendSealedImports(ImportPlan& target, VaultAppender& vault,
                                          std::vector<ImportToWrite>& imports, RecordMove move,
                                          ProgressMeter& progress, CommittedImports& committed) {
  OpenVault& existing = *target.existing;
  const vault_crypto::VaultKey& key = existing.key();
  const ImportChain& chain = existing.chain();
  const ChainEnd end = chainForNewImport(target, vault);
  VaultWatch& watch = *existing.watch();
  // The plan already said any rollback; one found only now is said too.
  const std::optional<std::string> rollback = watch.rollbackFound(end.stored);
  vault_crypto::ChainLink link = end.chainsFrom;
  for (ImportToWrite& import : imports) {
    if (!import.datetime) import.datetime = currentTimestamp();
    const SealedImport sealed = appendSealedFiles(vault, import, SealingKeys{key, chain, link}, progress);
    vault.endImport();
    committed.datetimes.push_back(*import.datetime);
    committed.bytes += sealed.bytes;
    link = sealed.link;
  }
  const std::uint64_t count = end.stored.size() + imports.size();
  if (imports.empty()) return {};
  // A vault found cut back keeps its alarm: the record is not moved back
  // with it, unless the owner joins another copy's branch on purpose. A
  // record that cannot move is a warning: the imports stand.
  if (!rollback)
    return [&watch, &committed, count, link] {
      committed.recordMoved = watch.moveForward(count, link);
      committed.recordWarnings = watch.takeWarnings();
    };
  if (move == RecordMove::JoinFork)
    return [&existing, &committed, count, link] {
      committed.recordMoved = joinRecordedChain(existing, count, link, committed.recordWarnings);
    };
  return {};
}

// The imports of a vault they create encrypted (the passphrase variable
// set and no vault): the vault's own lines, then the files sealed in a
// chain that starts at them. The record begins with them (and the path is
// noted encrypted) once they are on stable storage.
std::function<void()> appendIntoNewVault(const NewVaultKey& fresh, VaultAppender& vault,
                                         std::vector<ImportToWrite>& imports, ProgressMeter& progress,
                                         CommittedImports& committed, std::optional<VaultWatch>& watch) {
  // Another command may have made the vault since the plan found none.
  if (vault.startLength() != 0)
    throw std::runtime_error(vault_path::vaultPath() +
                             " foi criado por outro comando durante a importacao; nada foi gravado");
  const auto lines = composeVaultKeyLines(fresh.lines);
  vault.beginVault(lines);
  std::vector<std::pair<std::string, std::string>> vaultLines;
  for (const auto& [key, value] : lines) vaultLines.emplace_back(key, value);
  const ImportChain chain(fresh.key, vaultLines);
  watch.emplace(fresh.lines.params.salt, vaultLines, vault_path::vaultPath());
  vault_crypto::ChainLink link = chain.start();
  for (ImportToWrite& import : imports) {
    if (!import.datetime) import.datetime = currentTimestamp();
    const SealedImport sealed = appendSealedFiles(vault, import, SealingKeys{fresh.key, chain, link}, progress);
    vault.endImport();
    committed.datetimes.push_back(*import.datetime);
    committed.bytes += sealed.bytes;
    link = sealed.link;
  }
  committed.createdEncrypted = true;
  return [&watch, &committed, count = imports.size(), link] {
    committed.recordMoved = watch->moveForward(count, link);
    committed.recordWarnings = watch->takeWarnings();
  };
}

void appendPlainImports(VaultAppender& vault, std::vector<ImportToWrite>& imports, ProgressMeter& progress,
                        CommittedImports& committed) {
  std::vector<char> buffer(kReadChunkBytes);
  for (ImportToWrite& import : imports) {
    if (!import.datetime) import.datetime = currentTimestamp();
    vault.beginImport(*import.datetime, import.origin);
    committed.bytes += appendPlainFiles(vault, import.files, buffer, progress);
    vault.endImport();
    committed.datetimes.push_back(*import.datetime);
  }
}

}  // namespace

bool plannedVaultUnchanged(ImportPlan& plan, const VaultAppender& vault) {
  const std::uint64_t lengthThen = vault.startLength() + vault.droppedBytes();
  if (!plan.existing) return lengthThen == 0;
  return plan.identity == vault.identity() && !plan.existing->writerBusy() && plan.existing->length() == lengthThen;
}

namespace {

// A vault another command made or replaced while the plan was made (a new
// key, a plaintext vault encrypted, an encrypted vault where there was
// none): the plan's key, or its kind of import, no longer fits it. Only
// plaintext after plaintext goes on; anything else is refused, so no key
// lands in clear in an encrypted vault and none is sealed under a key the
// vault no longer has.
std::optional<std::string> replacedSincePlan(ImportPlan& plan, const VaultAppender& vault) {
  const bool sameFile = plan.existing ? plan.identity == vault.identity() : vault.startLength() == 0;
  if (sameFile || plan.creating) return std::nullopt;
  bool encryptedNow = false;
  if (std::optional<VaultFile> file = vault.reading())
    encryptedNow = OpenVault(std::make_unique<VaultFile>(std::move(*file)), {}).encrypted();
  if (!plan.encrypted() && !encryptedNow) return std::nullopt;
  return vault_path::vaultPath() +
         " foi substituido por outro comando enquanto a importacao se preparava; nada foi gravado (rode o comando "
         "de novo)";
}

}  // namespace

std::optional<CommittedImports> commitImports(ImportPlan& target, const ComposeImports& compose, RecordMove move,
                                              const Console& console, std::ostream& err) {
  VaultAppender& vault = *target.vault;
  // Only the append and its sync hold the lock.
  if (std::error_code lockError = vault.lock()) {
    err << vaultOpenRefusal(lockError) << "\n";
    return std::nullopt;
  }
  // A crash's debris was cut from the vault's end before anything else.
  if (vault.droppedBytes() > 0) err << droppedTailNotice(vault.droppedBytes()) << "\n";
  CommittedImports committed;
  std::optional<ProgressMeter> progress;
  std::function<void()> recordAfterCommit;
  std::optional<VaultWatch> createdWatch;
  try {
    if (const std::optional<std::string> replaced = replacedSincePlan(target, vault))
      throw std::runtime_error(*replaced);
    std::vector<ImportToWrite> imports = compose(vault);
    std::uint64_t files = 0, bytes = 0;
    for (const ImportToWrite& import : imports)
      for (const FileToWrite& file : import.files) files += 1, bytes += file.read.size;
    progress.emplace(console, "gravando", files, bytes);
    if (target.creating)
      recordAfterCommit = appendIntoNewVault(*target.creating, vault, imports, *progress, committed, createdWatch);
    else if (target.encrypted())
      recordAfterCommit = appendSealedImports(target, vault, imports, move, *progress, committed);
    else
      appendPlainImports(vault, imports, *progress, committed);
    // This machine's record moves on with the imports, under the lock, so
    // no reader takes the vault for one cut back.
    vault.commit(recordAfterCommit);
    progress->clear();
  } catch (const std::exception& failure) {
    if (progress) progress->clear();
    if (std::error_code undo = vault.rollback())
      throw std::runtime_error(std::string(failure.what()) + "; a importacao incompleta ficou no vault (" +
                               undo.message() + ")");
    throw;
  }
  return committed;
}

std::optional<CommittedImport> commitImport(ImportPlan& plan, const Console& console, std::ostream& err) {
  const auto compose = [&](const VaultAppender& vault) {
    ImportToWrite import{std::nullopt, plan.directory, {}};
    // A vault created since the plan may be among the files (by its name).
    for (const PlannedFile& file : plan.files) {
      if (file.read.identity == vault.identity()) {
        err << "[Keyhold] " << console.forErr(file.name) << " ignorado: e o proprio vault.\n";
        continue;
      }
      FileToWrite toWrite{file.name, file.read, file.smart, {}, {}, file.path, {}};
      for (const auto& [key, value] : entryFactLines(file.facts, false)) toWrite.plainLines.emplace_back(key, value);
      for (const auto& [key, value] : entryFactLines(file.facts, true)) toWrite.sealedLines.emplace_back(key, value);
      import.files.push_back(std::move(toWrite));
    }
    return std::vector<ImportToWrite>{std::move(import)};
  };
  std::optional<CommittedImports> committed = commitImports(plan, compose, RecordMove::Forward, console, err);
  if (!committed) return std::nullopt;
  return CommittedImport{committed->datetimes.at(0), committed->bytes, committed->recordMoved,
                         std::move(committed->recordWarnings), committed->createdEncrypted};
}
