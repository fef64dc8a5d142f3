#include "ops/vault_verify.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <vector>

#include "crypto/header_values.hpp"
#include "ops/import_authentication.hpp"
#include "ops/json_text.hpp"
#include "ops/read_guard.hpp"
#include "ops/vault_check.hpp"
#include "ops/vault_encryption.hpp"
#include "ops/vault_record.hpp"
#include "ops/progress_meter.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_path.hpp"
#include "vault/vault_reader.hpp"

namespace {

// One problem found: printed as a line, or as an object of the JSON answer.
struct Problem {
  std::optional<int> import;           // its number; none outside any import
  std::optional<std::uint64_t> offset;  // where in the vault, when known
  std::string_view kind;                // a short word that stays the same across versions
  std::string text;                     // the line as printed
};

std::optional<std::uint64_t> entryOffset(const VaultEntry& entry) {
  if (entry.data_offset < 0) return std::nullopt;
  return static_cast<std::uint64_t>(entry.data_offset);
}

std::string_view entryProblemKind(const EntryCheck& check) {
  switch (check.status) {
    case EntryCheck::Status::Short:
      return "short_data";
    case EntryCheck::Status::Unauthentic:
      return "sealed_data";
    case EntryCheck::Status::CrcMismatch:
    case EntryCheck::Status::Unframed:
    case EntryCheck::Status::Ok:
      break;
  }
  return "checksum";
}

template <typename T>
std::string jsonNumberOrNull(const std::optional<T>& value) {
  return value ? std::to_string(*value) : std::string("null");
}

std::string importLabel(const Console& console, const VaultGroup& import) {
  return "importacao " + std::to_string(import.number) + " (" + console.forOut(import.datetime) + " | " +
         console.forOut(import.origin) + ")";
}

// The damaged key lines' reason, without the "Erro ao ler vault.khv: " before it.
std::string keyLinesReason(const VaultReadError& error) {
  const std::string text = error.what();
  const std::size_t colon = text.find(": ");
  return colon == std::string::npos ? text : text.substr(colon + 2);
}

std::string entryProblem(const VaultEntry& entry, const EntryCheck& check) {
  switch (check.status) {
    case EntryCheck::Status::Short:
      return "dados mais curtos que o declarado (" + std::to_string(entry.size) + " bytes declarados, " +
             std::to_string(check.available) + " presentes)";
    case EntryCheck::Status::Unauthentic:
      return "os dados cifrados nao se abrem (" + check.failure + ")";
    case EntryCheck::Status::CrcMismatch:
    case EntryCheck::Status::Unframed:
    case EntryCheck::Status::Ok:
      break;
  }
  return "checksum nao confere (crc32 gravado " + crcHex(entry.crc32) + ", calculado " + crcHex(check.computedCrc) +
         ")";
}

// With the passphrase: every import's authenticator at its place in the
// chain, what opens each import's sealed data, and this machine's record.
struct Authentication {
  std::optional<vault_crypto::VaultKey> key;
  std::optional<ImportChain> chain;
  std::vector<ImportChain::Position> positions;
  std::vector<std::optional<Authenticity>> status;
  std::vector<EntryOpening> openings;
  std::optional<VaultWatch> watch;
};

void authenticate(Authentication& auth, VaultSource& vault, const VaultFraming& framing,
                  const std::optional<VaultKeyLines>& keyLines, const std::optional<std::string>& keyLinesDamage,
                  const VerifyOptions& options) {
  auth.status.resize(framing.imports.size());
  auth.openings.resize(framing.imports.size());
  if (!options.authenticate) return;
  if (keyLinesDamage) throw std::runtime_error("as linhas de chave do vault estao danificadas: " + *keyLinesDamage);
  if (!keyLines) throw std::runtime_error("o vault tem entradas cifradas mas nao tem as linhas de chave");
  auth.watch.emplace(keyLines->params.salt, framing.vaultLines);
  auth.watch->checkKeyLines();
  auth.key = unlockVault(*keyLines, options.passphrases != nullptr ? *options.passphrases
                                                                  : vault_crypto::PassphraseSources::fromProcess());
  auth.chain.emplace(*auth.key, framing.vaultLines);
  auth.positions = auth.chain->positions(framing.imports);
  for (std::size_t i = 0; i < framing.imports.size(); ++i) {
    const ImportAuthenticity checked = auth.chain->check(vault, framing.imports[i], auth.positions[i]);
    auth.status[i] = checked.status;
    if (checked.status == Authenticity::Authentic)
      auth.openings[i] = EntryOpening{&*auth.key, &auth.positions[i].chainsFrom};
    else if (checked.status == Authenticity::Legacy)
      auth.openings[i] = EntryOpening{&*auth.key, nullptr};
  }
}

// One verification: the problems found, said as lines as they are found or
// kept for one JSON answer, in vault order.
class Verification {
 public:
  Verification(const Console& console, const VerifyOptions& options, const VaultFraming& framing, bool encrypted,
               const Authentication& auth, ProgressMeter& progress)
      : console_(console), options_(options), framing_(framing), encrypted_(encrypted), auth_(auth),
        progress_(progress) {}

  void problem(Problem report) {
    ++problems_;
    if (options_.json) {
      found_.push_back(std::move(report));
      return;
    }
    progress_.clear();
    console_.out << report.text << "\n";
  }

  // Ranges the reader skipped, up to report `upTo`; data cut short is said per file instead.
  void damageUpTo(const VaultGroup* import, std::size_t upTo) {
    for (; shown_ < upTo; ++shown_) {
      const VaultDamage& report = framing_.damage[shown_];
      if (report.kind == VaultDamage::Kind::ShortData) continue;
      const std::string where =
          import != nullptr && report.import == import->number ? importLabel(console_, *import) + ": " : "";
      problem({report.import != 0 ? std::optional<int>(report.import) : std::nullopt, report.offset, "damaged_range",
               where + "trecho danificado no byte " + std::to_string(report.offset) + " (" +
                   std::to_string(report.length) + " bytes): " + escapeControlBytes(damageReason(report))});
    }
  }

  // What is wrong with imports up to `index` as a whole, said before their entries.
  void importsUpTo(std::size_t index) {
    for (; nextImport_ <= index && nextImport_ < framing_.imports.size(); ++nextImport_) {
      const VaultGroup& import = framing_.imports[nextImport_];
      damageUpTo(&import, framing_.damageBefore[nextImport_]);
      if (encrypted_ && import.closed && authenticatorUnfilled(import))
        problem({import.number, import.offset, "unfilled_authenticator",
                 importLabel(console_, import) + ": autenticador nunca preenchido (importacao interrompida)"});
      const std::optional<Authenticity>& status = auth_.status[nextImport_];
      if (status == Authenticity::Forged)
        problem({import.number, import.offset, "forged_import",
                 importLabel(console_, import) + ": foi alterada ou inserida sem a senha"});
      else if (status == Authenticity::Legacy)
        problem({import.number, import.offset, "unauthenticated_import",
                 importLabel(console_, import) +
                     ": sem autenticador (gravada antes das importacoes autenticadas; nao se distingue de uma "
                     "forjada)"});
    }
  }

  void entry(std::size_t index, const VaultEntry& entry, const EntryCheck& check) {
    importsUpTo(index);
    ++files_;
    const VaultGroup& import = framing_.imports[index];
    const std::string where = importLabel(console_, import) + ": ";
    if (encrypted_)
      if (const std::optional<std::string> foreign = foreignEntryReason(entry)) {
        problem({import.number, entryOffset(entry), "foreign_entry", where + console_.forOut(*foreign)});
        return;
      }
    // Only the writer's exact framing shows the recorded size true.
    const bool exact = entry.exactlyFramed || !entry.framed;
    if (!exact)
      problem({import.number, entryOffset(entry), "unframed",
               where + console_.forOut(entry.file) + ": dados sem o \"#DATA_END\" exato no tamanho declarado (" +
                   std::to_string(entry.size) + " bytes declarados)"});
    if (check.status == EntryCheck::Status::Ok || check.status == EntryCheck::Status::Unframed) {
      if (exact) bytes_ += entry.size;
    } else {
      problem({import.number, entryOffset(entry), entryProblemKind(check),
               where + console_.forOut(entry.file) + ": " + entryProblem(entry, check)});
    }
  }

  // The rest: imports without entries, damage after the last one, and what
  // this machine's record says. Only a vault that authenticated whole moves
  // the record on.
  void finish(Authentication& auth) {
    importsUpTo(framing_.imports.size());
    damageUpTo(nullptr, framing_.damage.size());
    if (!auth.watch) return;
    const std::vector<vault_crypto::ChainLink> stored = storedChain(framing_.imports);
    for (const std::string& warning : auth.watch->takeWarnings())
      problem({std::nullopt, std::nullopt, "record", "registro: " + warning});
    if (const std::optional<std::string> rollback = auth.watch->rollback(stored))
      problem({std::nullopt, std::nullopt, "rollback", *rollback});
    else if (problems_ == 0)
      auth.watch->update(stored);
  }

  void answer(const VaultFile& vault) const {
    std::size_t authentic = 0;
    for (const std::optional<Authenticity>& status : auth_.status) authentic += status == Authenticity::Authentic;
    if (options_.json) {
      std::string text = "{\"imports\":" + std::to_string(framing_.imports.size()) +
                         ",\"files\":" + std::to_string(files_) + ",\"bytes_checked\":" + std::to_string(bytes_) +
                         ",\"encrypted\":" + (encrypted_ ? "true" : "false") + ",\"authenticated\":" +
                         (options_.authenticate ? std::to_string(authentic) : std::string("null")) +
                         ",\"import_being_written_at\":" +
                         (vault.importBeingWritten() ? std::to_string(vault.length()) : std::string("null")) +
                         ",\"problems\":[";
      for (std::size_t i = 0; i < found_.size(); ++i) {
        const Problem& report = found_[i];
        text += std::string(i == 0 ? "" : ",") + "{\"import\":" + jsonNumberOrNull(report.import) +
                ",\"offset\":" + jsonNumberOrNull(report.offset) + ",\"kind\":" + jsonString(report.kind) +
                ",\"text\":" + jsonString(report.text) + "}";
      }
      console_.out << text << "]}\n";
      return;
    }
    // Neither damage nor an import: it is checked once it is whole.
    if (vault.importBeingWritten())
      console_.out << "[Keyhold] Uma importacao esta sendo gravada a partir do byte " << vault.length()
                   << "; ela fica para a proxima verificacao.\n";
    console_.out << "[Keyhold] Verificado: " << framing_.imports.size() << " importacoes, " << files_ << " arquivos, "
                 << bytes_ << " bytes conferidos, " << problems_ << " problemas\n";
    if (options_.authenticate)
      console_.out << "[Keyhold] Autenticidade conferida: " << authentic << " de " << framing_.imports.size()
                   << " importacoes autenticadas\n";
    else if (encrypted_)
      console_.out << "[Keyhold] Autenticidade nao conferida: use keyhold verify --authenticate (pede a senha)\n";
  }

  bool sound() const { return problems_ == 0; }

 private:
  const Console& console_;
  const VerifyOptions& options_;
  const VaultFraming& framing_;
  bool encrypted_;
  const Authentication& auth_;
  ProgressMeter& progress_;
  std::uint64_t files_ = 0, bytes_ = 0, problems_ = 0;
  std::size_t shown_ = 0;       // damage reports already said
  std::size_t nextImport_ = 0;  // the first import not yet said
  std::vector<Problem> found_;  // kept for the JSON answer
};

}  // namespace

CommandResult verifyVault(const Console& console, const VerifyOptions& options) {
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault nao encontrado.", why) << "\n";
    return CommandResult::Refused;
  }
  // The framing first: the reader jumps over the data, so this is quick.
  const VaultFraming framing = readVaultFraming(*vault);
  std::size_t entryCount = 0;
  for (const VaultGroup& import : framing.imports) entryCount += import.entries.size();

  // An encrypted vault's own lines are checked without the passphrase:
  // their digest tells damage from a wrong passphrase.
  std::optional<VaultKeyLines> keyLines;
  std::optional<std::string> keyLinesDamage;
  try {
    keyLines = readVaultKeyLines(*vault);
  } catch (const VaultReadError& damaged) {
    keyLinesDamage = keyLinesReason(damaged);
  }
  const bool encrypted = keyLines || keyLinesDamage || vaultHoldsSealedEntries(framing);
  if (options.authenticate && !encrypted) {
    console.err << "[Keyhold] " << console.forErr(vault_path::vaultPath())
                << " nao e cifrado: nao ha autenticidade a conferir.\n";
    return CommandResult::Refused;
  }
  Authentication auth;
  authenticate(auth, *vault, framing, keyLines, keyLinesDamage, options);

  // The JSON answer is all of standard output: no progress line beside it.
  Console meterConsole = console;
  if (options.json) meterConsole.errTerminal = false;
  ProgressMeter progress(meterConsole, "verificando", entryCount, vault->length());
  Verification verification(console, options, framing, encrypted, auth, progress);
  if (keyLinesDamage)
    verification.problem({std::nullopt, std::nullopt, "key_lines", "linhas de chave: " + *keyLinesDamage});
  std::uint64_t bytesShown = 0;
  checkEntryData(
      *vault, framing,
      [&](std::size_t import, const VaultEntry& entry, const EntryCheck& check) {
        verification.entry(import, entry, check);
        progress.fileDone();
      },
      [&](std::uint64_t read) {
        if (read > bytesShown) progress.addBytes(read - bytesShown);
        bytesShown = std::max(bytesShown, read);
      },
      options.authenticate ? &auth.openings : nullptr);
  verification.finish(auth);
  progress.clear();
  verification.answer(*vault);
  return verification.sound() ? CommandResult::Completed : CommandResult::Incomplete;
}
