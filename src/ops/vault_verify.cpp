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

std::string importLabel(const Console& console, const VaultGroup& block) {
  return "importacao " + std::to_string(block.number) + " (" + console.forOut(block.datetime) + " | " +
         console.forOut(block.origin) + ")";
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

  // With the passphrase: every import's authenticator, at its place in the
  // chain, and what this machine last saw of the vault.
  std::vector<std::optional<Authenticity>> authenticity(framing.imports.size());
  std::vector<EntryOpening> openings(framing.imports.size());
  std::optional<vault_crypto::VaultKey> key;
  std::optional<ImportChain> chain;
  std::vector<ImportChain::Position> positions;
  std::optional<VaultWatch> watch;
  if (options.authenticate) {
    if (keyLinesDamage) throw std::runtime_error("as linhas de chave do vault estao danificadas: " + *keyLinesDamage);
    if (!keyLines) throw std::runtime_error("o vault tem entradas cifradas mas nao tem as linhas de chave");
    watch.emplace(keyLines->params.salt, framing.vaultLines);
    watch->checkKeyLines();
    key = unlockVault(*keyLines, options.passphrases != nullptr ? *options.passphrases
                                                               : vault_crypto::PassphraseSources::fromProcess());
    chain.emplace(*key, framing.vaultLines);
    positions = chain->positions(framing.imports);
    for (std::size_t i = 0; i < framing.imports.size(); ++i) {
      const ImportAuthenticity checked = chain->check(*vault, framing.imports[i], positions[i]);
      authenticity[i] = checked.status;
      if (checked.status == Authenticity::Authentic) openings[i] = EntryOpening{&*key, &positions[i].chainsFrom};
      else if (checked.status == Authenticity::Legacy) openings[i] = EntryOpening{&*key, nullptr};
    }
  }

  // The JSON answer is all of standard output: no progress line beside it.
  Console meterConsole = console;
  if (options.json) meterConsole.errTerminal = false;
  ProgressMeter progress(meterConsole, "verificando", entryCount, vault->length());
  std::uint64_t files = 0, bytes = 0, problems = 0;
  std::size_t shown = 0;  // reports already printed
  std::vector<Problem> found;  // kept for the JSON answer
  auto problem = [&](Problem report) {
    ++problems;
    if (options.json) {
      found.push_back(std::move(report));
      return;
    }
    progress.clear();
    console.out << report.text << "\n";
  };
  if (keyLinesDamage) problem({std::nullopt, std::nullopt, "key_lines", "linhas de chave: " + *keyLinesDamage});
  // Ranges the reader skipped, up to report `upTo`; data cut short is said per file instead.
  auto showDamage = [&](const VaultGroup* block, std::size_t upTo) {
    for (; shown < upTo; ++shown) {
      const VaultDamage& report = framing.damage[shown];
      if (report.kind == VaultDamage::Kind::ShortData) continue;
      const std::string where = block != nullptr && report.import == block->number ? importLabel(console, *block) + ": " : "";
      problem({report.import != 0 ? std::optional<int>(report.import) : std::nullopt, report.offset, "damaged_range",
               where + "trecho danificado no byte " + std::to_string(report.offset) + " (" +
                   std::to_string(report.length) + " bytes): " + escapeControlBytes(damageReason(report))});
    }
  };
  // What is wrong with an import as a whole, said before its entries.
  auto showImport = [&](std::size_t i) {
    const VaultGroup& import = framing.imports[i];
    showDamage(&import, framing.damageBefore[i]);
    if (encrypted && import.closed && authenticatorUnfilled(import))
      problem({import.number, import.offset, "unfilled_authenticator",
               importLabel(console, import) + ": autenticador nunca preenchido (importacao interrompida)"});
    if (!authenticity[i]) return;
    if (*authenticity[i] == Authenticity::Forged)
      problem({import.number, import.offset, "forged_import",
               importLabel(console, import) + ": foi alterada ou inserida sem a senha"});
    else if (*authenticity[i] == Authenticity::Legacy)
      problem({import.number, import.offset, "unauthenticated_import",
               importLabel(console, import) +
                   ": sem autenticador (gravada antes das importacoes autenticadas; nao se distingue de uma forjada)"});
  };

  std::uint64_t bytesShown = 0;
  std::size_t importShown = 0;
  if (!framing.imports.empty()) showImport(0);
  checkEntryData(
      *vault, framing,
      [&](std::size_t import, const VaultEntry& entry, const EntryCheck& check) {
        // What stood before this import's entries is said before them.
        while (importShown < import) showImport(++importShown);
        ++files;
        if (encrypted)
          if (const std::optional<std::string> foreign = foreignEntryReason(entry)) {
            problem({framing.imports[import].number, entryOffset(entry), "foreign_entry",
                     importLabel(console, framing.imports[import]) + ": " + console.forOut(*foreign)});
            progress.fileDone();
            return;
          }
        // Only the writer's exact framing shows the recorded size true.
        const bool exact = entry.exactlyFramed || !entry.framed;
        if (!exact)
          problem({framing.imports[import].number, entryOffset(entry), "unframed",
                   importLabel(console, framing.imports[import]) + ": " + console.forOut(entry.file) + ": " +
                       "dados sem o \"#DATA_END\" exato no tamanho declarado (" + std::to_string(entry.size) +
                       " bytes declarados)"});
        if (check.status == EntryCheck::Status::Ok || check.status == EntryCheck::Status::Unframed) {
          if (exact) bytes += entry.size;
        } else {
          problem({framing.imports[import].number, entryOffset(entry), entryProblemKind(check),
                   importLabel(console, framing.imports[import]) + ": " + console.forOut(entry.file) + ": " +
                       entryProblem(entry, check)});
        }
        progress.fileDone();
      },
      [&](std::uint64_t read) {
        if (read > bytesShown) progress.addBytes(read - bytesShown);
        bytesShown = std::max(bytesShown, read);
      },
      options.authenticate ? &openings : nullptr);
  while (importShown + 1 < framing.imports.size()) showImport(++importShown);
  showDamage(nullptr, framing.damage.size());

  std::size_t authentic = 0;
  for (const std::optional<Authenticity>& status : authenticity)
    authentic += status && *status == Authenticity::Authentic ? 1 : 0;
  if (watch) {
    const std::vector<vault_crypto::ChainLink> stored = storedChain(framing.imports);
    for (const std::string& warning : watch->takeWarnings())
      problem({std::nullopt, std::nullopt, "record", "registro: " + warning});
    if (const std::optional<std::string> rollback = watch->rollback(stored))
      problem({std::nullopt, std::nullopt, "rollback", *rollback});
    // Only a vault that authenticated whole moves this machine's record on.
    else if (problems == 0) watch->update(stored);
  }
  progress.clear();
  if (options.json) {
    std::string text = "{\"imports\":" + std::to_string(framing.imports.size()) +
                       ",\"files\":" + std::to_string(files) + ",\"bytes_checked\":" + std::to_string(bytes) +
                       ",\"encrypted\":" + (encrypted ? "true" : "false") + ",\"authenticated\":" +
                       (options.authenticate ? std::to_string(authentic) : std::string("null")) +
                       ",\"import_being_written_at\":" +
                       (vault->importBeingWritten() ? std::to_string(vault->length()) : std::string("null")) +
                       ",\"problems\":[";
    for (std::size_t i = 0; i < found.size(); ++i) {
      const Problem& report = found[i];
      text += std::string(i == 0 ? "" : ",") + "{\"import\":" + jsonNumberOrNull(report.import) +
              ",\"offset\":" + jsonNumberOrNull(report.offset) + ",\"kind\":" + jsonString(report.kind) +
              ",\"text\":" + jsonString(report.text) + "}";
    }
    console.out << text << "]}\n";
    return problems == 0 ? CommandResult::Completed : CommandResult::Incomplete;
  }
  // Neither damage nor an import: it is checked once it is whole.
  if (vault->importBeingWritten())
    console.out << "[Keyhold] Uma importacao esta sendo gravada a partir do byte " << vault->length()
                << "; ela fica para a proxima verificacao.\n";
  console.out << "[Keyhold] Verificado: " << framing.imports.size() << " importacoes, " << files << " arquivos, " << bytes
              << " bytes conferidos, " << problems << " problemas\n";
  if (options.authenticate)
    console.out << "[Keyhold] Autenticidade conferida: " << authentic << " de " << framing.imports.size()
                << " importacoes autenticadas\n";
  else if (encrypted)
    console.out << "[Keyhold] Autenticidade nao conferida: use keyhold verify --authenticate (pede a senha)\n";
  return problems == 0 ? CommandResult::Completed : CommandResult::Incomplete;
}
