#include "ops/vault_verify.hpp"

#include <algorithm>
#include <atomic>
#include <optional>
#include <ostream>
#include <vector>

#include "ops/ordered_workers.hpp"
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
  std::error_code why;
  std::optional<VaultFile> vault = VaultFile::open(why);
  if (!vault) {
    console.err << withOpenReason("Vault nao encontrado.", why) << "\n";
    return CommandResult::Refused;
  }
  // The framing first: the reader jumps over the data, so this is quick; it
  // notes how many damage reports stood before each import's entries.
  CollectingReporter damage;
  VaultReader reader(*vault, &damage);
  std::vector<VaultGroup> blocks;
  std::vector<std::size_t> reportsBefore;
  std::vector<const VaultEntry*> entries;
  for (VaultGroup block; reader.nextBlock(block);) {
    reportsBefore.push_back(damage.reports.size());
    blocks.push_back(std::move(block));
  }
  for (const VaultGroup& block : blocks)
    for (const VaultEntry& entry : block.entries) entries.push_back(&entry);

  ProgressMeter progress(console, "verificando", entries.size(), vault->length());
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
      const VaultDamage& report = damage.reports[shown];
      if (report.kind == VaultDamage::Kind::ShortData) continue;
      const std::string where = block != nullptr && report.import == block->number ? importLabel(console, *block) + ": " : "";
      problem(where + "trecho danificado no byte " + std::to_string(report.offset) + " (" +
              std::to_string(report.length) + " bytes): " + escapeControlBytes(damageReason(report)));
    }
  };

  // The data on worker threads, one per core: reading from the page cache
  // is a copy that one core does at a fraction of what the memory gives.
  std::atomic<std::uint64_t> bytesRead{0};
  OrderedWorkers<EntryCheck> checks(entries.size(), [&](std::size_t index) {
    return streamEntryData(*vault, *entries[index], [&](std::string_view chunk) { bytesRead += chunk.size(); });
  });
  std::uint64_t bytesShown = 0;
  auto showBytes = [&] {
    const std::uint64_t read = bytesRead;
    if (read > bytesShown) progress.addBytes(read - bytesShown);
    bytesShown = std::max(bytesShown, read);
  };
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    const VaultGroup& block = blocks[b];
    showDamage(&block, reportsBefore[b]);
    for (const VaultEntry& entry : block.entries) {
      const EntryCheck check = checks.result(files, showBytes);
      ++files;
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
  showDamage(nullptr, damage.reports.size());
  progress.clear();
  // Neither damage nor an import: it is checked once it is whole.
  if (vault->importBeingWritten())
    console.out << "[Keyhold] Uma importacao esta sendo gravada a partir do byte " << vault->length()
                << "; ela fica para a proxima verificacao.\n";
  console.out << "[Keyhold] Verificado: " << blocks.size() << " importacoes, " << files << " arquivos, " << bytes
              << " bytes conferidos, " << problems << " problemas\n";
  return problems == 0 ? CommandResult::Completed : CommandResult::Incomplete;
}
