#include "ops/vault_verify.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <vector>

#include "crypto/header_values.hpp"
#include "ops/import_authentication.hpp"
#include "ops/json_text.hpp"
#include "ops/open_vault.hpp"
#include "ops/vault_warnings.hpp"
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

// With the passphrase: every import's authenticator at its place in the
// chain, and what opens each import's sealed data.
struct Authentication {
  std::vector<std::optional<Authenticity>> status;
  std::vector<EntryOpening> openings;
};

void authenticate(Authentication& auth, OpenVault& vault, const std::optional<std::string>& keyLinesDamage,
                  const VerifyOptions& options) {
  const std::vector<VaultGroup>& imports = vault.framing().imports;
  auth.status.resize(imports.size());
  auth.openings.resize(imports.size());
  if (!options.authenticate) return;
  if (keyLinesDamage) throw std::runtime_error("as linhas de chave do vault estao danificadas: " + *keyLinesDamage);
  if (!vault.keyLines()) throw std::runtime_error("o vault tem entradas cifradas mas nao tem as linhas de chave");
  // Asked to check with the passphrase, verify does so even when the key
  // lines changed: it reports the change as a problem instead.
  vault.beginUnlock(true);
  const std::vector<ImportAuthenticity>& walked = vault.authenticity();
  for (std::size_t i = 0; i < imports.size(); ++i) {
    auth.status[i] = walked[i].status;
    if (walked[i].status == Authenticity::Authentic)
      auth.openings[i] = EntryOpening{&vault.key(), &walked[i].chainsFrom};
    else if (walked[i].status == Authenticity::Legacy)
      auth.openings[i] = EntryOpening{&vault.key(), nullptr};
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
      if (encrypted_)
        if (const std::optional<std::string> line = authenticatorLineProblem(import, chainBegun_))
          problem({import.number, import.offset, "malformed_authenticator",
                   importLabel(console_, import) + ": " + *line + " (a importacao foi alterada)"});
      chainBegun_ = chainBegun_ || import.authenticator;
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

  void entry(std::size_t index, const VaultEntry& entry, const EntryVerdict& verdict) {
    importsUpTo(index);
    ++files_;
    const VaultGroup& import = framing_.imports[index];
    const std::string where = importLabel(console_, import) + ": ";
    if (verdict.kind == EntryVerdict::Kind::Foreign) {
      problem({import.number, entryOffset(entry), "foreign_entry", where + console_.forOut(verdict.reason)});
      return;
    }
    // Data whose end the reader could not find is reported as a damaged
    // range; only data it found framed can be inexactly so.
    const bool exact = entry.exactly_framed || !entry.framed;
    if (!exact)
      problem({import.number, entryOffset(entry), "unframed",
               where + verdictText({EntryVerdict::Kind::Unframed, verdict.check, {}}, entry,
                                   console_.forOut(entry.file), VerdictVoice::Verify)});
    if (verdict.intact() || verdict.kind == EntryVerdict::Kind::Unframed) {
      if (exact) bytes_ += entry.size;
    } else {
      problem({import.number, entryOffset(entry), verdictKind(verdict),
               where + verdictText(verdict, entry, console_.forOut(entry.file), VerdictVoice::Verify)});
    }
  }

  // The rest: imports without entries, damage after the last one, and what
  // this machine's record says. Only a vault that authenticated whole moves
  // the record on.
  void finish() {
    importsUpTo(framing_.imports.size());
    damageUpTo(nullptr, framing_.damage.size());
  }

  void answer(const OpenVault& vault) const {
    std::size_t authentic = 0;
    for (const std::optional<Authenticity>& status : auth_.status) authentic += status == Authenticity::Authentic;
    if (options_.json) {
      std::string text = "{\"imports\":" + std::to_string(framing_.imports.size()) +
                         ",\"files\":" + std::to_string(files_) + ",\"bytes_checked\":" + std::to_string(bytes_) +
                         ",\"encrypted\":" + (encrypted_ ? "true" : "false") + ",\"authenticated\":" +
                         (options_.authenticate ? std::to_string(authentic) : std::string("null")) +
                         ",\"import_being_written_at\":" +
                         (vault.writerBusy() ? std::to_string(vault.length()) : std::string("null")) +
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
    if (vault.writerBusy())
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
  bool chainBegun_ = false;     // an import before the next one said carried an authenticator
  std::vector<Problem> found_;  // kept for the JSON answer
};

}  // namespace

namespace {

// The key lines' damage, without the passphrase: their digest tells damage
// from a wrong passphrase.
std::optional<std::string> keyLinesDamage(OpenVault& vault) {
  try {
    vault.keyLines();
  } catch (const VaultReadError& damaged) {
    return keyLinesReason(damaged);
  }
  return std::nullopt;
}

}  // namespace

CommandResult verifyVault(const Console& console, const VerifyOptions& options) {
  // A rollback is a problem of the vault, found without the passphrase.
  std::vector<std::string> rollback;
  std::error_code why;
  std::optional<OpenVault> vault = OpenVault::open(
      why, {options.passphrases, warningLine(console), [&rollback](const std::string& line) { rollback.push_back(line); }});
  if (!vault) {
    console.err << withOpenReason("Vault nao encontrado.", why) << "\n";
    return CommandResult::Refused;
  }
  // The framing first: the reader jumps over the data, so this is quick.
  const VaultFraming& framing = vault->framing();
  std::size_t entryCount = 0;
  for (const VaultGroup& import : framing.imports) entryCount += import.entries.size();
  const std::optional<std::string> damage = keyLinesDamage(*vault);
  const bool encrypted = vault->encrypted();
  if (options.authenticate && !encrypted) {
    console.err << "[Keyhold] " << console.forErr(vault_path::vaultPath())
                << " nao e cifrado: nao ha autenticidade a conferir.\n";
    return CommandResult::Refused;
  }
  const bool keyLinesChanged = !damage && vault->watch() != nullptr && vault->watch()->keyLinesChanged();
  Authentication auth;
  authenticate(auth, *vault, damage, options);

  // The JSON answer is all of standard output: no progress line beside it.
  Console meterConsole = console;
  if (options.json) meterConsole.errTerminal = false;
  ProgressMeter progress(meterConsole, "verificando", entryCount, vault->length());
  Verification verification(console, options, framing, encrypted, auth, progress);
  if (damage) verification.problem({std::nullopt, std::nullopt, "key_lines", "linhas de chave: " + *damage});
  else if (encrypted && !vault->keyLines())
    verification.problem({std::nullopt, std::nullopt, "key_lines",
                          "linhas de chave: ausentes, num vault com entradas cifradas (foram removidas)"});
  if (keyLinesChanged)
    verification.problem({std::nullopt, std::nullopt, "key_lines",
                          "linhas de chave: mudaram (sal ou custos) desde que este computador as viu"});
  for (const std::string& line : rollback) verification.problem({std::nullopt, std::nullopt, "rollback", line});
  if (const std::optional<std::string> downgrade = vault->downgradeRefusal())
    verification.problem({std::nullopt, std::nullopt, "downgrade", console.forOut(*downgrade)});
  std::uint64_t bytesShown = 0;
  vault->checkEntries(
      [&](std::size_t import, const VaultEntry& entry, const EntryVerdict& verdict) {
        verification.entry(import, entry, verdict);
        progress.fileDone();
      },
      [&](std::uint64_t read) {
        if (read > bytesShown) progress.addBytes(read - bytesShown);
        bytesShown = std::max(bytesShown, read);
      },
      options.authenticate ? &auth.openings : nullptr);
  verification.finish();
  progress.clear();
  // Only a vault that authenticated whole moves this machine's record on.
  if (options.authenticate && verification.sound()) vault->recordChainHeld();
  verification.answer(*vault);
  return verification.sound() ? CommandResult::Completed : CommandResult::Incomplete;
}
