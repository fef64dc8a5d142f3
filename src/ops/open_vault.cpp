/*
 * Implements the open vault as a set of lazily built, cached pieces: framing, glance, key lines,
 * this machine's record and the unlock are each made on first request and kept in an optional
 * member. The glance reads only as far as it must, while framing is a full pass kept in memory.
 * Unlocking runs pending key, then key(), then the chain walk. The walk fills the authenticity
 * list that refusal, importRefusal and opening consult by 1-based import number. Free functions
 * open a vault for a command, stream one, and run the rollback check against this machine's
 * record.
 */
#include "ops/open_vault.hpp"

#include <algorithm>
#include <stdexcept>

#include "crypto/header_values.hpp"
#include "ops/console_text.hpp"
#include "ops/encrypted_paths.hpp"
#include "ops/vault_warnings.hpp"
#include "vault/vault_path.hpp"

namespace vc = vault_crypto;

// What unlocking built: the pending key, then the chain walked with it.
struct OpenVault::Unlock {
  // Either a derivation started from passphrase sources (beginUnlock) or a key handed over whole
  // (takeKey).
  std::optional<PendingVaultKey> pending;
  std::optional<ImportChain> chain;
  // Indexed by import number minus one; filled together with chain by chain().
  std::vector<ImportAuthenticity> walked;
};

std::optional<OpenVault> OpenVault::open(std::error_code& why, Options options) {
  std::optional<VaultFile> file = VaultFile::open(vault_path::vaultPath(), why);
  if (!file) return std::nullopt;
  return OpenVault(std::make_unique<VaultFile>(std::move(*file)), std::move(options));
}

// file_ is non-null only when the source really is a VaultFile; writer checks, the record's path,
// locking and rollback re-reads all need it, so other sources skip them.
OpenVault::OpenVault(std::unique_ptr<VaultSource> source, Options options)
    : source_(std::move(source)), file_(dynamic_cast<VaultFile*>(source_.get())), options_(std::move(options)) {}

OpenVault::OpenVault(OpenVault&&) noexcept = default;
OpenVault& OpenVault::operator=(OpenVault&&) noexcept = default;
OpenVault::~OpenVault() = default;

bool OpenVault::writerBusy() const { return file_ != nullptr && file_->importBeingWritten(); }

void OpenVault::warn(const std::string& line) const {
  if (options_.warn) options_.warn(line);
}

const VaultFraming& OpenVault::framing() {
  if (!framing_) framing_ = readVaultFraming(*source_);
  return *framing_;
}

const OpenVault::Glance& OpenVault::glance() {
  if (glance_) return *glance_;
  Glance seen;
  // Reuses a framing already read rather than reading again.
  if (framing_) {
    seen.vaultLines = framing_->vaultLines;
    seen.sealed = vaultHoldsSealedEntries(*framing_);
  } else {
    VaultReader reader(*source_);
    VaultItem item;
    bool more = reader.next(item);
    // Lines are taken once, after the first item; only when there are none does the loop scan on
    // for a sealed entry, stopping at the first.
    seen.vaultLines = reader.vaultLines();  // complete once the first import began
    for (; more && seen.vaultLines.empty(); more = reader.next(item))
      if (item.kind == VaultItem::Kind::Entry && !item.entry.cipher.empty()) {
        seen.sealed = true;
        break;
      }
  }
  glance_ = std::move(seen);
  return *glance_;
}

// keyLines_ is an optional of an optional, so that "parsed, and there are no lines" is cached
// apart from "not parsed yet".
const std::optional<VaultKeyLines>& OpenVault::keyLines() {
  if (!keyLines_) keyLines_ = parseVaultKeyLines(glance().vaultLines);
  return *keyLines_;
}

// A vault stripped of its lines but holding a sealed entry still counts as encrypted.
bool OpenVault::encrypted() { return !glance().vaultLines.empty() || glance().sealed; }

// Made only for a vault with key lines, null otherwise; its first creation also runs the once-only
// rollback check.
VaultWatch* OpenVault::watch() {
  if (!watch_ && keyLines()) {
    watch_.emplace(keyLines()->params.salt, framing().vaultLines, file_ != nullptr ? file_->path() : std::string());
    checkRollback();
  }
  return watch_ ? &*watch_ : nullptr;
}

namespace {

// What the record says is missing. A writer may have appended and moved
// the record since the vault was opened: a fresh look at a vault that grew
// tells that from a vault cut back.
std::optional<std::string> rollbackSeen(VaultWatch& watch, const StoredChain& chain, const VaultFile* file) {
  // First look, told whether a writer was appending when the file was opened.
  std::optional<std::string> problem = watch.rollbackFound(chain, file != nullptr && file->importBeingWritten());
  if (!problem || file == nullptr) return problem;
  std::error_code why;
  std::optional<VaultFile> again = VaultFile::open(file->path(), why);
  // A fresh open no longer than the first keeps the problem; only a grown file is framed again and
  // checked once more.
  if (!again || again->length() <= file->length()) return problem;
  return watch.rollbackFound(storedChain(readVaultFraming(*again).imports), again->importBeingWritten());
}

}  // namespace

// Runs once per OpenVault; the watch's own warnings go out first, then the rollback, through
// options_.rollback when set, else as a warning.
void OpenVault::checkRollback() {
  if (rollbackChecked_) return;
  rollbackChecked_ = true;
  const std::optional<std::string> problem = rollbackSeen(*watch_, storedChain(framing().imports), file_);
  for (const std::string& line : watch_->takeWarnings()) warn(line);
  if (problem && options_.rollback) options_.rollback(*problem);
  else if (problem) warn(*problem);
}

// The same check for streamed reads, with a watch made for this call alone; absent lines
// (plaintext) mean there is nothing to compare.
void warnOfRollback(const std::vector<std::pair<std::string, std::string>>& vaultLines, const StoredChain& chain,
                    const VaultFile* file, const VaultWarn& warn) {
  std::optional<VaultKeyLines> lines;
  try {
    lines = parseVaultKeyLines(vaultLines);
  } catch (const VaultReadError&) {
    return;  // damaged key lines are verify's to report
  }
  if (!lines) return;
  VaultWatch watch(lines->params.salt, vaultLines);
  const std::optional<std::string> problem = rollbackSeen(watch, chain, file);
  for (const std::string& line : watch.takeWarnings()) warn(line);
  if (problem) warn(*problem);
}

// `read` must consume the reader and feed the chain reader, since the rollback check uses both
// after it returns.
CommandResult streamVault(const Console& console,
                          const std::function<void(VaultReader&, StoredChainReader&, VaultFile&)>& read) {
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault vazio ou inexistente.", why) << "\n";
    return CommandResult::Refused;
  }
  WarningReporter warnings(console);
  VaultReader reader(*vault, &warnings);
  StoredChainReader chain;
  read(reader, chain, *vault);
  warnOfRollback(reader.vaultLines(), chain.chain(), &*vault, warningLine(console));
  return CommandResult::Completed;
}

// Only a plaintext vault file can be a downgrade; the path-based check is the namespace-level
// function.
std::optional<std::string> OpenVault::downgradeRefusal() {
  if (file_ == nullptr || encrypted()) return std::nullopt;
  return ::downgradeRefusal(file_->path());
}

// Does nothing while an unlock exists. Sealed entries without key lines throw here. Unless told
// otherwise, watch(), non-null once lines exist, checks the lines against the record first.
// Passphrases fall back to the process's sources.
void OpenVault::beginUnlock(bool despiteChangedKeyLines) {
  if (unlock_) return;
  const std::optional<VaultKeyLines>& lines = keyLines();
  if (!lines)
    throw VaultReadError("Erro ao ler " + vault_path::vaultPath() +
                         ": as linhas de criptografia do vault estao danificadas (entradas cifradas num vault sem "
                         "linhas de chave)");
  if (!despiteChangedKeyLines) watch()->checkKeyLines();
  auto unlock = std::make_unique<Unlock>();
  unlock->pending.emplace(*lines, options_.passphrases != nullptr ? *options_.passphrases
                                                                  : vc::PassphraseSources::fromProcess());
  unlock_ = std::move(unlock);
}

// Refused when an unlock already exists or the composed key lines differ from those the key was
// opened for; the record check still runs.
bool OpenVault::takeKey(const VaultKeyLines& openedFor, vc::VaultKey key) {
  if (unlock_ || !keyLines() || composeVaultKeyLines(*keyLines()) != composeVaultKeyLines(openedFor)) return false;
  watch()->checkKeyLines();
  auto unlock = std::make_unique<Unlock>();
  unlock->pending.emplace(std::move(key));
  unlock_ = std::move(unlock);
  return true;
}

const vc::VaultKey& OpenVault::key() {
  // beginUnlock does nothing after the first call, so this both starts the unlock and waits for
  // the key.
  beginUnlock();
  try {
    return unlock_->pending->key();
  } catch (...) {
    // A wrong passphrase is not kept: the wizard may ask again.
    unlock_.reset();
    throw;
  }
}

// Walked once per unlock; after a failed key() resets the unlock, a later call starts over.
const ImportChain& OpenVault::chain() {
  if (!unlock_ || !unlock_->chain) {
    const vc::VaultKey& vaultKey = key();
    unlock_->chain.emplace(vaultKey, framing().vaultLines);
    unlock_->walked = unlock_->chain->walk(*source_, framing().imports);
  }
  return *unlock_->chain;
}

const std::vector<ImportAuthenticity>& OpenVault::authenticity() {
  chain();
  return unlock_->walked;
}

void OpenVault::unlockFor(const std::vector<const VaultEntry*>& entries) {
  // Only sealed, non-foreign entries need the key; a plaintext vault never asks.
  if (!encrypted()) return;
  if (std::any_of(entries.begin(), entries.end(),
                  [](const VaultEntry* entry) { return !entry->cipher.empty() && !foreignEntryReason(*entry); }))
    key();
}

std::optional<std::string> OpenVault::importRefusal(int number) {
  // `number` is 1-based; at() throws for one out of range. An import of only foreign entries, or
  // an empty one (all_of holds on empty), is never refused; a torn import is left to the per-entry
  // refusal.
  if (!encrypted()) return std::nullopt;
  // An import of foreign entries alone hands nothing back: no key is asked for it.
  const std::vector<VaultEntry>& entries = framing().imports.at(static_cast<std::size_t>(number - 1)).entries;
  if (std::all_of(entries.begin(), entries.end(), [](const VaultEntry& entry) { return foreignEntryReason(entry); }))
    return std::nullopt;
  if (authenticity().at(static_cast<std::size_t>(number - 1)).status == Authenticity::Forged)
    return forgedImportText(number);
  return std::nullopt;
}

std::optional<EntryVerdict> OpenVault::refusal(int import, const VaultEntry& entry) {
  if (!encrypted()) return std::nullopt;
  if (std::optional<std::string> why = foreignEntryReason(entry))
    return EntryVerdict{EntryVerdict::Kind::Foreign, {}, *why};
  switch (authenticity().at(static_cast<std::size_t>(import - 1)).status) {
    case Authenticity::Authentic:
      return std::nullopt;
    // A Legacy import lets through any cipher other than the chained one; a chained entry in it
    // falls through to the forged verdict, as a Forged import does.
    case Authenticity::Legacy:
      // Written before imports carried authenticators: opened as then.
      if (entry.cipher != vc::kChainedCipherName) return std::nullopt;
      break;
    case Authenticity::Torn:
      return EntryVerdict{EntryVerdict::Kind::TornImport, {},
                          "importacao " + std::to_string(import) + " esta incompleta (interrompida antes do fim)"};
    case Authenticity::Forged:
      break;
  }
  return EntryVerdict{EntryVerdict::Kind::ForgedImport, {}, forgedImportText(import)};
}

EntryOpening OpenVault::opening(int import) {
  // A plaintext vault gets an empty opening; only an Authentic import passes its chainsFrom,
  // others open with the key alone.
  if (!encrypted()) return {};
  const ImportAuthenticity& checked = authenticity().at(static_cast<std::size_t>(import - 1));
  return EntryOpening{&key(), checked.status == Authenticity::Authentic ? &checked.chainsFrom : nullptr};
}

EntryVerdict OpenVault::handBack(int import, const VaultEntry& entry,
                                 const std::function<void(std::string_view)>& sink) {
  // Refusals come before any read, so a refused entry sends nothing to `sink`.
  if (std::optional<EntryVerdict> refused = refusal(import, entry)) return *refused;
  return dataVerdict(entry, streamFileBytes(*source_, entry, entry.size, opening(import), sink));
}

// False for a plaintext vault, a source that is not the file, an empty chain, a last import with
// no stored link, or a lock not obtained; the lock is released before warnings go out.
bool OpenVault::recordChainHeld() {
  VaultWatch* record = watch();
  if (record == nullptr || file_ == nullptr) return false;
  const StoredChain stored = storedChain(framing().imports);
  if (stored.empty() || !stored.back()) return false;
  if (!file_->lockExclusive()) return false;
  const bool moved = record->moveForward(stored.size(), *stored.back());
  file_->unlock();
  for (const std::string& line : record->takeWarnings()) warn(line);
  return moved;
}

void OpenVault::checkEntries(const std::function<void(std::size_t, const VaultEntry&, const EntryVerdict&)>& checked,
                             const std::function<void(std::uint64_t)>& progress,
                             const std::vector<EntryOpening>* openings) {
  const bool sealedVault = encrypted();
  checkEntryData(*source_, framing(), [&](std::size_t index, const VaultEntry& entry, const EntryCheck& check) {
    // Foreign entries get their own verdict only in an encrypted vault; every other entry gets the
    // data verdict.
    if (sealedVault)
      if (std::optional<std::string> why = foreignEntryReason(entry)) {
        checked(index, entry, EntryVerdict{EntryVerdict::Kind::Foreign, check, *why});
        return;
      }
    checked(index, entry, dataVerdict(entry, check));
  }, progress, openings);
}

// Nothing is returned for a missing vault, after missingWords and the reason are printed, and for
// a downgrade, after its refusal line, dropping the opened vault.
std::optional<OpenVault> openForCommand(const Console& console, std::string_view missingWords,
                                        const vc::PassphraseSources* passphrases, bool warnings) {
  std::error_code why;
  OpenVault::Options options{passphrases, warnings ? warningLine(console) : VaultWarn{}, {}};
  std::optional<OpenVault> vault = OpenVault::open(why, std::move(options));
  if (!vault) {
    console.err << withOpenReason(missingWords, why) << "\n";
  } else if (std::optional<std::string> refusal = vault->downgradeRefusal()) {
    console.err << "[Keyhold] " << console.forErr(*refusal) << "\n";
    return std::nullopt;
  }
  return vault;
}
