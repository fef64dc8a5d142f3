#include "ops/vault_verify.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <vector>

#include "ops/vault_check.hpp"
#include "ops/progress_meter.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_reader.hpp"

namespace {

std::string importLabel(const Console& console, const VaultGroup& block) {
  return "importacao " + std::to_string(block.number) + " (" + console.forOut(block.datetime) + " | " +
         console.forOut(block.origin) + ")";
}

}  // namespace

CommandResult verifyVault(const Console& console) {
  std::optional<VaultFile> vault = VaultFile::open();
  if (!vault) {
    console.err << "Vault nao encontrado.\n";
    return CommandResult::Refused;
  }
  // The framing first: the reader jumps over the data, so this is quick.
  const VaultFraming framing = readVaultFraming(*vault);
  std::size_t entryCount = 0;
  for (const VaultGroup& block : framing.imports) entryCount += block.entries.size();

  ProgressMeter progress(console, "verificando", entryCount, vault->length());
  std::uint64_t files = 0, bytes = 0, problems = 0;
  std::size_t shown = 0;  // reports already printed
  auto problem = [&](const std::string& line) {
    progress.clear();
    console.out << line << "\n";
    ++problems;
  };
  // Ranges the reader skipped, up to report `upTo`; data cut short is said per file instead.
  auto showDamage = [&](const VaultGroup* block, std::size_t upTo) {
    for (; shown < upTo; ++shown) {
      const VaultDamage& report = framing.damage[shown];
      if (report.kind == VaultDamage::Kind::ShortData) continue;
      const std::string where = block != nullptr && report.import == block->number ? importLabel(console, *block) + ": " : "";
      problem(where + "trecho danificado no byte " + std::to_string(report.offset) + " (" +
              std::to_string(report.length) + " bytes): " + escapeControlBytes(damageReason(report)));
    }
  };

  std::uint64_t bytesShown = 0;
  std::size_t importShown = 0;
  if (!framing.imports.empty()) showDamage(&framing.imports[0], framing.damageBefore[0]);
  checkEntryData(
      *vault, framing,
      [&](std::size_t import, const VaultEntry& entry, const EntryCheck& check) {
        // Damage that stood before this import's entries is said before them.
        for (; importShown < import; ++importShown)
          showDamage(&framing.imports[importShown + 1], framing.damageBefore[importShown + 1]);
        ++files;
        if (check.status == EntryCheck::Status::Ok) {
          bytes += entry.size;
        } else {
          problem(importLabel(console, framing.imports[import]) + ": " + console.forOut(entry.file) + ": " +
                  (check.status == EntryCheck::Status::Short
                       ? "dados mais curtos que o declarado (" + std::to_string(entry.size) + " bytes declarados, " +
                             std::to_string(check.available) + " presentes)"
                       : "checksum nao confere (crc32 gravado " + crcHex(entry.crc32) + ", calculado " +
                             crcHex(check.computedCrc) + ")"));
        }
        progress.fileDone();
      },
      [&](std::uint64_t read) {
        if (read > bytesShown) progress.addBytes(read - bytesShown);
        bytesShown = std::max(bytesShown, read);
      });
  for (; importShown + 1 < framing.imports.size(); ++importShown)
    showDamage(&framing.imports[importShown + 1], framing.damageBefore[importShown + 1]);
  showDamage(nullptr, framing.damage.size());
  progress.clear();
  console.out << "[Keyhold] Verificado: " << framing.imports.size() << " importacoes, " << files << " arquivos, " << bytes
              << " bytes conferidos, " << problems << " problemas\n";
  return problems == 0 ? CommandResult::Completed : CommandResult::Incomplete;
}
