#include "ops/vault_verify.hpp"

#include <optional>
#include <ostream>
#include <vector>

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
  CollectingReporter damage;
  VaultReader reader(*vault, &damage);
  ProgressMeter progress(console, "verificando", 0, vault->length());
  std::uint64_t imports = 0, files = 0, bytes = 0, problems = 0;
  std::size_t shown = 0;  // reports already printed

  auto problem = [&](const std::string& line) {
    progress.clear();
    console.out << line << "\n";
    ++problems;
  };
  // Ranges the reader skipped; data cut short is said per file instead.
  auto showDamage = [&](const VaultGroup* block) {
    for (; shown < damage.reports.size(); ++shown) {
      const VaultDamage& report = damage.reports[shown];
      if (report.kind == VaultDamage::Kind::ShortData) continue;
      const std::string where = block != nullptr && report.import == block->number ? importLabel(console, *block) + ": " : "";
      problem(where + "trecho danificado no byte " + std::to_string(report.offset) + " (" +
              std::to_string(report.length) + " bytes): " + escapeControlBytes(damageReason(report)));
    }
  };

  VaultGroup block;
  while (reader.nextBlock(block)) {
    ++imports;
    showDamage(&block);
    for (const VaultEntry& entry : block.entries) {
      ++files;
      const EntryCheck check = streamEntryData(*vault, entry, [&](std::string_view chunk) {
        progress.addBytes(chunk.size());
      });
      if (check.status == EntryCheck::Status::Ok) {
        bytes += entry.size;
      } else {
        problem(importLabel(console, block) + ": " + console.forOut(entry.file) + ": " +
                (check.status == EntryCheck::Status::Short
                     ? "dados mais curtos que o declarado (" + std::to_string(entry.size) + " bytes declarados, " +
                           std::to_string(check.available) + " presentes)"
                     : "checksum nao confere (crc32 gravado " + crcHex(entry.crc32) + ", calculado " +
                           crcHex(check.computedCrc) + ")"));
      }
      progress.fileDone();
    }
  }
  showDamage(nullptr);
  progress.clear();
  console.out << "[Keyhold] Verificado: " << imports << " importacoes, " << files << " arquivos, " << bytes
              << " bytes conferidos, " << problems << " problemas\n";
  return problems == 0 ? CommandResult::Completed : CommandResult::Incomplete;
}
