#include "ops/import_plan.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>

#include "ops/progress_meter.hpp"
#include "ops/vault_check.hpp"
#include "smart/key_content.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_source.hpp"

namespace {

// Files are read in pieces of this size: large enough to cost few calls,
// small enough that memory stays small.
constexpr std::size_t kReadChunkBytes = 256 << 10;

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

std::optional<std::string> unstorableSmartReason(const SmartInfo& smart) {
  if (!smart.identified) return std::nullopt;
  for (const std::string* value : {&smart.tool, &smart.scheme, &smart.type, &smart.role})
    if (auto reason = unstorableReason(*value)) return reason;
  return unstorableReason(smartSummary(smart));
}

// Why DIR cannot be imported, as its one-line refusal; nothing when it can.
std::optional<std::string> directoryRefusal(const std::string& directory, const Console& console) {
  struct stat info {};
  if (vault_fs::fileSystem().stat(directory.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      throw std::filesystem::filesystem_error("status", directory, vault_fs::lastError());
    info.st_mode = 0;
  }
  if (!S_ISDIR(info.st_mode)) return "Diretrio invalido: " + console.forErr(directory);
  // The directory is written as the import's origin line: it must fit on one line.
  if (auto reason = unstorableReason(directory))
    return "Diretrio invalido: " + escapeControlBytes(directory) + " (" + *reason + ")";
  return std::nullopt;
}

struct Candidate {
  std::string name, path;
  std::uint64_t size;
};

}  // namespace

// An encrypted vault's key is derived while the files are read.
std::optional<std::string> openVaultForImport(ImportPlan& plan, const vault_crypto::PassphraseSources* passphrases,
                                              std::ostream& err, std::optional<vault_fs::FileIdentity>& vaultIdentity,
                                              VaultWarn rollback) {
  const std::string vaultPath = vault_path::vaultPath();
  std::error_code error;
  plan.vault = VaultAppender::prepare(vaultPath, error);
  if (!plan.vault) return vaultOpenRefusal(error);
  bool vaultIsFile = false;
  if (struct stat vaultInfo {}; vault_fs::fileSystem().stat(vaultPath.c_str(), &vaultInfo) == 0) {
    vaultIdentity = vault_fs::identityOf(vaultInfo);
    vaultIsFile = S_ISREG(vaultInfo.st_mode);
  } else if (errno != ENOENT) {
    throw std::filesystem::filesystem_error("status", vaultPath, vault_fs::lastError());
  }
  // The vault is read through the appender's own open file: one open for
  // the whole import. (A vault that is there but cannot be read could be
  // either: refused.)
  OpenVault::Options options{passphrases,
                             [&err](const std::string& line) {
                               err << "[Keyhold] Aviso: " << escapeControlBytes(line) << "\n";
                             },
                             std::move(rollback)};
  if (std::optional<VaultFile> file = plan.vault->reading())
    plan.existing.emplace(std::make_unique<VaultFile>(std::move(*file)), std::move(options));
  else if (vaultIsFile)
    plan.existing = OpenVault::open(error, std::move(options));
  if (!plan.existing)
    return vaultIsFile ? std::optional<std::string>(vaultOpenRefusal(error ? error : std::make_error_code(
                                                                                     std::errc::permission_denied)))
                       : std::nullopt;
  plan.identity = vaultIdentity;
  if (std::optional<std::string> refusal = plan.existing->downgradeRefusal())
    return "[Keyhold] " + escapeControlBytes(*refusal);
  if (plan.existing->keyLines()) {
    plan.existing->beginUnlock();
  } else if (plan.existing->encrypted()) {
    // Its key lines are gone: a new import would be stored in the clear
    // beside sealed ones.
    return "Erro: " + escapeControlBytes(vaultPath) +
           " tem entradas cifradas mas nao tem as linhas de chave; nada foi gravado";
  }
  return std::nullopt;
}

namespace {

// What the directory holds: its regular files, less the vault itself and
// names the vault cannot hold (each said through `note`).
std::vector<Candidate> listCandidates(ImportPlan& plan, const std::optional<vault_fs::FileIdentity>& vaultIdentity,
                                      const Console& console, const std::function<std::ostream&()>& note) {
  auto& fs = vault_fs::fileSystem();
  std::vector<std::string> names;
  if (fs.listDirectory(plan.directory.c_str(), names) != 0)
    throw std::filesystem::filesystem_error("directory_iterator", plan.directory, vault_fs::lastError());
  std::vector<Candidate> candidates;
  for (const std::string& name : names) {
    const std::string path = vault_fs::joinPath(plan.directory, name);
    struct stat info {};
    if (fs.stat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // vanished since the listing
      throw std::filesystem::filesystem_error("status", path, vault_fs::lastError());
    }
    if (!S_ISREG(info.st_mode)) continue;
    if (vaultIdentity && vault_fs::identityOf(info) == *vaultIdentity) {
      note() << "[Keyhold] " << console.forErr(name) << " ignorado: e o proprio vault.\n";
      continue;
    }
    if (auto reason = unstorableReason(name)) {
      note() << "[Keyhold] Arquivo nao armazenado, o nome " << *reason << ": " << escapeControlBytes(name) << "\n";
      plan.someLeftOut = true;
      continue;
    }
    candidates.push_back({name, path, static_cast<std::uint64_t>(info.st_size)});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.name < b.name; });  // byte order
  return candidates;
}

// Each file read through, classified, and asked about when doubtful.
void readAndClassify(ImportPlan& plan, const std::vector<Candidate>& candidates, const ImportChannels& channels,
                     const Console& console, const std::function<void()>& settleKey,
                     const std::function<std::ostream&()>& note) {
  std::uint64_t candidateBytes = 0;
  for (const Candidate& candidate : candidates) candidateBytes += candidate.size;
  std::vector<char> buffer(kReadChunkBytes);
  ProgressMeter progress(console, "lendo", candidates.size(), candidateBytes);
  QuietQuestioner questioner(channels.questioner, progress, settleKey);
  for (const Candidate& candidate : candidates) {
    std::string head;  // what content recognition may look at
    const SourceRead read = readSource(candidate.path, buffer, [&](std::string_view bytes) {
      progress.addBytes(bytes.size());
      keepKeyContentHead(head, bytes);
    });
    progress.fileDone();
    SmartInfo smart = inferSmartInfo(candidate.name, read.size, plan.directory, head);
    askSmartQuestions(smart, candidate.name, read.size, questioner);
    if (auto reason = unstorableSmartReason(smart)) {
      progress.clear();
      note() << "[Keyhold] Arquivo nao armazenado, a descricao " << *reason << ": "
             << escapeControlBytes(candidate.name) << "\n";
      plan.someLeftOut = true;
      continue;
    }
    EntryFacts facts = readEntryFacts(head, read.size);
    if (!facts.facts.weak.empty()) {
      progress.clear();
      note() << "[Keyhold] Aviso: " << console.forErr(candidate.name) << ": chave fraca ("
             << joinWeakReasons(facts.facts.weak) << ")\n";
    }
    plan.files.push_back({candidate.name, candidate.path, read, std::move(smart), std::move(facts)});
  }
}

}  // namespace

namespace {

// The passphrase variable means encryption: with no vault (or an empty
// file) the import creates an encrypted one; a plaintext vault is refused
// before any question, so no key lands in clear while the owner meant it
// sealed. The refusal, when there is one, as its line.
std::optional<std::string> passphraseVariableRefusal(ImportPlan& plan,
                                                     const vault_crypto::PassphraseSources* passphrases) {
  const vault_crypto::PassphraseSources sources =
      passphrases != nullptr ? *passphrases : vault_crypto::PassphraseSources::fromProcess();
  const bool empty = !plan.existing || plan.existing->length() == 0;
  if (!sources.file || (!empty && plan.existing->encrypted())) return std::nullopt;
  if (!empty)
    return "Erro: " + std::string(vault_crypto::kPassphraseFileVariable) + " esta definida, mas " +
           escapeControlBytes(vault_path::vaultPath()) +
           " nao e cifrado: cifre-o antes com keyhold encrypt; nada foi gravado";
  plan.creating.emplace(newVaultKey(sources));
  return std::nullopt;
}

}  // namespace

std::optional<ImportPlan> planImport(const std::string& directory, const ImportChannels& channels,
                                     const Console& console) {
  if (const std::optional<std::string> refusal = directoryRefusal(directory, console)) {
    channels.err << *refusal << "\n";
    return std::nullopt;
  }
  ImportPlan plan;
  plan.directory = directory;
  std::optional<vault_fs::FileIdentity> vaultIdentity;
  if (const std::optional<std::string> refusal =
          openVaultForImport(plan, channels.passphrases, channels.err, vaultIdentity)) {
    channels.err << *refusal << "\n";
    return std::nullopt;
  }
  if (const std::optional<std::string> refusal = passphraseVariableRefusal(plan, channels.passphrases)) {
    channels.err << *refusal << "\n";
    return std::nullopt;
  }
  // The key is settled (a wrong passphrase thrown) before any question, any
  // other message and the commit.
  const std::function<void()> settleKey = [&] {
    if (plan.encrypted()) plan.existing->key();
  };
  const std::function<std::ostream&()> note = [&]() -> std::ostream& {
    settleKey();
    return channels.err;
  };
  const std::vector<Candidate> candidates = listCandidates(plan, vaultIdentity, console, note);
  readAndClassify(plan, candidates, channels, console, settleKey, note);
  settleKey();
  return plan;
}
