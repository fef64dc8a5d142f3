#include "ops/vault_merge.hpp"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <cstdlib>
#include <iostream>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

#include "crypto/sodium_init.hpp"
#include "ops/console_text.hpp"
#include "ops/entry_facts.hpp"
#include "ops/import_commit.hpp"
#include "ops/import_plan.hpp"
#include "ops/progress_meter.hpp"
#include "ops/record_fork.hpp"
#include "smart/key_content.hpp"
#include "vault/crc32.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_reader.hpp"

namespace vf = vault_format;

namespace {

constexpr const char* kOtherPassphraseFileVariable = "KEYHOLD_OTHER_PASSPHRASE_FILE";

// A refusal of the whole merge: its one line, as the user reads it.
class MergeRefused : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using Digest = std::array<unsigned char, crypto_generichash_BYTES>;

// The digest of a stored copy's own bytes, taken as they pass.
class ContentDigest {
 public:
  ContentDigest() {
    vault_crypto::ensureSodium();
    crypto_generichash_init(&state_, nullptr, 0, Digest().size());
  }
  void add(std::string_view bytes) {
    crypto_generichash_update(&state_, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }
  Digest finish() {
    Digest digest{};
    crypto_generichash_final(&state_, digest.data(), digest.size());
    return digest;
  }

 private:
  crypto_generichash_state state_{};
};

// An import's files by name and content, in order: what tells a held import.
using ImportContents = std::vector<std::pair<std::string, Digest>>;

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

// A file of OTHER as the plan read it through.
struct OtherFile {
  const VaultEntry* entry = nullptr;
  SourceRead read;  // its own bytes: size and CRC-32
  Digest digest{};
  HeaderLines plainLines, sealedLines;
};

struct OtherImport {
  const VaultGroup* import = nullptr;
  EntryOpening opening;
  std::vector<OtherFile> files;
};

struct MergePlan {
  std::string otherPath;
  vault_crypto::PassphraseSources otherSources;
  ImportPlan target;  // this vault
  std::optional<OpenVault> other;
  std::optional<std::string> rollback;  // what this machine's record says is missing from this vault
  std::vector<OtherImport> toMerge;
  std::size_t held = 0;
  RecordMove move = RecordMove::Forward;
};

// "importacao 3 do outro vault (DATETIME | ORIGIN)".
std::string otherImportName(const VaultGroup& import) {
  return "importacao " + std::to_string(import.number) + " do outro vault (" + import.datetime + " | " +
         import.origin + ")";
}

[[noreturn]] void refuseImport(const VaultGroup& import, const std::string& why) {
  throw MergeRefused("[Keyhold] Mesclagem recusada, " + otherImportName(import) + ": " + why + ". Nada foi gravado.");
}

// An entry's header lines that are facts about the file, in their order:
// every line but the ones the writer makes of the stored bytes (name, size,
// CRC, its room, how they are sealed) and the marker that ends the header.
HeaderLines factLines(std::string_view headerText) {
  static constexpr std::string_view kWritersOwn[] = {vf::kFileKey,   vf::kSizeKey,      vf::kCrc32Key,
                                                     vf::kFillKey,   vf::kCipherKey,    vf::kPlainSizeKey,
                                                     vf::kImportAuthKey};
  HeaderLines lines;
  while (!headerText.empty()) {
    const std::size_t end = headerText.find(vf::kLineFeed);
    const std::string_view line = headerText.substr(0, end);
    headerText = end == std::string_view::npos ? std::string_view() : headerText.substr(end + 1);
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view key = line.substr(0, equals + 1);
    if (std::find(std::begin(kWritersOwn), std::end(kWritersOwn), key) != std::end(kWritersOwn)) continue;
    lines.emplace_back(std::string(key), std::string(line.substr(equals + 1)));
  }
  return lines;
}

// A file of OTHER read through its checks, with its digest; into an
// encrypted vault, a file that carries no key facts gets them from its
// content, as an import would record them.
OtherFile readOtherFile(OpenVault& other, const VaultGroup& import, const VaultEntry& entry, bool sealing,
                        ProgressMeter& progress) {
  ContentDigest digest;
  std::string head;
  OtherFile file{&entry, {}, {}, factLines(entry.header_text), {}};
  const EntryVerdict verdict = other.handBack(import.number, entry, [&](std::string_view bytes) {
    digest.add(bytes);
    file.read.crc = updateCrc32(file.read.crc, bytes.data(), bytes.size());
    file.read.size += bytes.size();
    if (sealing) keepKeyContentHead(head, bytes);
  });
  if (!verdict.intact()) refuseImport(import, verdictText(verdict, entry, entry.file, VerdictVoice::CommandLine));
  progress.addBytes(entry.size);
  progress.fileDone();
  file.digest = digest.finish();
  file.sealedLines = file.plainLines;
  const bool factsRecorded = std::any_of(file.plainLines.begin(), file.plainLines.end(),
                                         [](const auto& line) { return line.first == vf::kKeyTypeKey; });
  if (sealing && !factsRecorded)
    for (const auto& [key, value] : entryFactLines(readEntryFacts(head, file.read.size), true))
      file.sealedLines.emplace_back(std::string(key), value);
  return file;
}

// Why import `index` of OTHER cannot be merged, known from its framing and
// its place on the chain; nothing when it can be read on.
std::optional<std::string> importProblem(OpenVault& other, std::size_t index) {
  const VaultFraming& framing = other.framing();
  const VaultGroup& import = framing.imports[index];
  for (const VaultDamage& damage : framing.damage)
    if (damage.import == import.number) return damageReason(damage);
  if (!import.closed) return "importacao nao encerrada (interrompida antes do fim)";
  if (!other.encrypted()) return std::nullopt;
  switch (other.authenticity().at(index).status) {
    case Authenticity::Forged:
      return "foi alterada ou inserida sem a senha";
    case Authenticity::Torn:
      return "esta incompleta (interrompida antes do fim)";
    default:
      return std::nullopt;
  }
}

ImportContents contentsOf(const OtherImport& import) {
  ImportContents contents;
  for (const OtherFile& file : import.files) contents.emplace_back(file.entry->file, file.digest);
  std::sort(contents.begin(), contents.end());
  return contents;
}

std::vector<std::string> sortedNames(const VaultGroup& import) {
  std::vector<std::string> names;
  for (const VaultEntry& entry : import.entries) names.push_back(entry.file);
  std::sort(names.begin(), names.end());
  return names;
}

// What this vault holds already, by datetime and origin. An import's files
// are read (and digested) only when its names match, and only once.
class HeldImports {
 public:
  explicit HeldImports(OpenVault* vault) : vault_(vault) {
    if (vault_ != nullptr)
      for (const VaultGroup& import : vault_->framing().imports)
        known_[{import.datetime, import.origin}].push_back({&import, std::nullopt, false});
  }

  bool holds(const VaultGroup& import, const ImportContents& contents) {
    const auto found = known_.find({import.datetime, import.origin});
    if (found == known_.end()) return false;
    for (Known& known : found->second)
      if (same(known, contents)) return true;
    return false;
  }
  // An import merged by this run: a later copy of it in OTHER is held.
  void add(const VaultGroup& import, ImportContents contents) {
    known_[{import.datetime, import.origin}].push_back({nullptr, std::move(contents), false});
  }

 private:
  struct Known {
    const VaultGroup* import;                // one of this vault's, or null for one merged by this run
    std::optional<ImportContents> contents;  // once read
    bool unreadable = false;                 // a copy of it failed its checks: it holds nothing
  };

  bool same(Known& known, const ImportContents& contents) {
    if (!known.contents) {
      std::vector<std::string> names;
      for (const auto& [name, digest] : contents) names.push_back(name);
      if (sortedNames(*known.import) != names) return false;
      known.contents = digested(*known.import, known.unreadable);
    }
    return !known.unreadable && *known.contents == contents;
  }

  ImportContents digested(const VaultGroup& import, bool& unreadable) {
    ImportContents contents;
    for (const VaultEntry& entry : import.entries) {
      ContentDigest digest;
      const EntryVerdict verdict =
          vault_->handBack(import.number, entry, [&](std::string_view bytes) { digest.add(bytes); });
      if (!verdict.intact()) {
        unreadable = true;
        return {};
      }
      contents.emplace_back(entry.file, digest.finish());
    }
    std::sort(contents.begin(), contents.end());
    return contents;
  }

  OpenVault* vault_;
  std::map<std::pair<std::string, std::string>, std::vector<Known>> known_;
};

// Every import of OTHER read through its checks, in order; those this vault
// does not hold are the ones to merge.
void readOther(MergePlan& plan, const Console& console) {
  OpenVault& other = *plan.other;
  const std::vector<VaultGroup>& imports = other.framing().imports;
  std::uint64_t files = 0, bytes = 0;
  for (const VaultGroup& import : imports) files += import.entries.size(), bytes += import.total_bytes;
  ProgressMeter progress(console, "lendo", files, bytes);
  HeldImports held(plan.target.existing ? &*plan.target.existing : nullptr);
  for (std::size_t index = 0; index < imports.size(); ++index) {
    const VaultGroup& import = imports[index];
    if (const std::optional<std::string> problem = importProblem(other, index)) refuseImport(import, *problem);
    OtherImport read{&import, other.opening(import.number), {}};
    for (const VaultEntry& entry : import.entries)
      read.files.push_back(readOtherFile(other, import, entry, plan.target.encrypted(), progress));
    ImportContents contents = contentsOf(read);
    if (held.holds(import, contents)) {
      ++plan.held;
      continue;
    }
    held.add(import, std::move(contents));
    plan.toMerge.push_back(std::move(read));
  }
}

// What file `path` names; nothing when there is none.
std::optional<vault_fs::FileIdentity> identityAt(const std::string& path) {
  struct stat info {};
  if (vault_fs::fileSystem().stat(path.c_str(), &info) == 0) return vault_fs::identityOf(info);
  if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
  throw std::filesystem::filesystem_error("status", path, vault_fs::lastError());
}

// OTHER opened for reading, and never this vault under another name.
void openOther(MergePlan& plan) {
  std::error_code why;
  std::optional<VaultFile> file = VaultFile::open(plan.otherPath, why);
  if (!file) throw MergeRefused(withOpenReason("[Keyhold] Outro vault nao encontrado: " + plan.otherPath, why));
  const std::optional<vault_fs::FileIdentity> other = identityAt(plan.otherPath);
  if (other && other == identityAt(vault_path::vaultPath()))
    throw MergeRefused("[Keyhold] " + plan.otherPath + " e este mesmo vault: nada a mesclar.");
  // Its record is this machine's view of OTHER, not of the vault being written: not said here.
  const VaultWarn quiet = [](const std::string&) {};
  plan.other.emplace(std::make_unique<VaultFile>(std::move(*file)), OpenVaultOptions{&plan.otherSources, quiet, quiet});
}

// Both vaults opened and, where encrypted, unlocked: this vault's
// passphrase asked first, then OTHER's.
void openBoth(MergePlan& plan, const MergeChannels& channels) {
  openOther(plan);
  std::optional<vault_fs::FileIdentity> identity;
  const auto noteRollback = [&plan](const std::string& line) { plan.rollback = line; };
  if (std::optional<std::string> refusal =
          openVaultForImport(plan.target, channels.passphrases, channels.err, identity, noteRollback))
    throw MergeRefused(*refusal);
  OpenVault& other = *plan.other;
  if (other.encrypted()) {
    if (!plan.target.encrypted())
      throw MergeRefused("[Keyhold] O outro vault e cifrado e este nao: as chaves ficariam em claro. Cifre este "
                         "vault antes (keyhold encrypt) ou mescle num vault cifrado. Nada foi gravado.");
    if (!other.keyLines())
      throw MergeRefused("[Keyhold] O outro vault tem entradas cifradas mas nao tem as linhas de chave. Nada foi "
                         "gravado.");
    other.beginUnlock();
  }
  // This vault's wrong passphrase is said as every command says it.
  if (plan.target.encrypted()) plan.target.existing->key();
  if (!other.encrypted()) return;
  try {
    other.key();
  } catch (const WrongPassphrase&) {
    throw MergeRefused("[Keyhold] Senha incorreta para o outro vault " + plan.otherPath + ". Nada foi gravado.");
  }
}

// A file's own bytes out of OTHER again, checked as restore checks them
// and against what the plan read.
PlainBytes bytesOf(MergePlan& plan, const OtherImport& import, const OtherFile& file) {
  return [&plan, &import, &file](std::vector<char>&, const std::function<void(std::string_view)>& sink) {
    ContentDigest again;
    const EntryCheck check = streamFileBytes(plan.other->source(), *file.entry, file.entry->size, import.opening,
                                             [&](std::string_view piece) {
                                               again.add(piece);
                                               sink(piece);
                                             });
    if (!dataVerdict(*file.entry, check).intact() || again.finish() != file.digest)
      throw std::runtime_error("Erro ao ler " + plan.otherPath + ": o outro vault mudou durante a mesclagem");
  };
}

// The imports to write, composed under the lock: only onto the vault the
// plan read, or what it held could have changed.
std::vector<ImportToWrite> composeMerge(MergePlan& plan, const VaultAppender& vault) {
  if (!plannedVaultUnchanged(plan.target, vault))
    throw std::runtime_error("o vault mudou enquanto a mesclagem o lia; nada foi gravado, tente de novo");
  std::vector<ImportToWrite> imports;
  for (const OtherImport& import : plan.toMerge) {
    ImportToWrite write{import.import->datetime, import.import->origin, {}};
    for (const OtherFile& file : import.files)
      write.files.push_back(FileToWrite{file.entry->file, file.read, {}, file.plainLines, file.sealedLines, {},
                                        bytesOf(plan, import, file)});
    imports.push_back(std::move(write));
  }
  return imports;
}

void planMerge(MergePlan& plan, const MergeChannels& channels, const Console& console) {
  openBoth(plan, channels);
  readOther(plan, console);
  if (!plan.rollback) return;
  // Copies of one vault that each took imports: the record saw OTHER's
  // branch last, and joining the two is what the owner asked for.
  if (plan.target.encrypted() && plan.other->keyLines() && recordSawOtherBranch(*plan.target.existing, *plan.other))
    plan.move = RecordMove::JoinFork;
  else
    channels.err << "[Keyhold] Aviso: " << escapeControlBytes(*plan.rollback) << "\n";
}

void printSummary(const MergePlan& plan, const CommittedImports& committed, const Console& console) {
  for (const std::string& warning : committed.recordWarnings)
    console.err << "[Keyhold] Aviso: " << console.forErr(warning) << "\n";
  for (const OtherImport& import : plan.toMerge)
    console.out << "[Keyhold] Importacao mesclada: " << console.forOut(import.import->datetime) << " | "
                << console.forOut(import.import->origin) << " (" << import.files.size() << " arquivos)\n";
  console.out << "[Keyhold] Importacoes mescladas: " << plan.toMerge.size() << "\n"
              << "[Keyhold] Importacoes ja presentes, ignoradas: " << plan.held << "\n"
              << "[Keyhold] Total bytes armazenados: " << committed.bytes << "\n";
  if (!committed.recordMoved)
    console.out << "[Keyhold] O registro deste computador nao avancou: a protecao contra copias antigas do vault "
                   "nao cobre esta mesclagem.\n";
  console.out.flush();
}

}  // namespace

vault_crypto::PassphraseSources otherPassphrasesFromProcess() {
  vault_crypto::PassphraseSources sources = vault_crypto::PassphraseSources::fromProcess();
  sources.file.reset();
  if (const char* file = std::getenv(kOtherPassphraseFileVariable); file != nullptr && *file != '\0')
    sources.file = file;
  sources.prompts.passphrase = "Senha do outro vault: ";
  return sources;
}

CommandResult mergeVault(const std::string& otherPath, const MergeChannels& channels) {
  const Console console{channels.out, channels.err, channels.outTerminal, channels.errTerminal};
  MergePlan plan;
  plan.otherPath = otherPath;
  plan.otherSources = channels.otherPassphrases != nullptr ? *channels.otherPassphrases : otherPassphrasesFromProcess();
  try {
    planMerge(plan, channels, console);
  } catch (const MergeRefused& refused) {
    channels.err << console.forErr(refused.what()) << "\n";
    return CommandResult::Refused;
  }
  CommittedImports committed;
  if (!plan.toMerge.empty()) {
    std::optional<CommittedImports> done = commitImports(
        plan.target, [&plan](const VaultAppender& vault) { return composeMerge(plan, vault); }, plan.move, console,
        channels.err);
    if (!done) return CommandResult::Refused;
    committed = std::move(*done);
  }
  printSummary(plan, committed, console);
  return CommandResult::Completed;
}

CommandResult mergeVault(const std::string& otherPath) {
  const Console console = Console::standard();
  return mergeVault(otherPath, MergeChannels{std::cout, std::cerr, console.outTerminal, console.errTerminal});
}
