#include "ops/vault_verify.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "ops/progress_meter.hpp"
#include "vault/entry_data.hpp"
#include "vault/vault_reader.hpp"

namespace {

std::string importLabel(const Console& console, const VaultGroup& block) {
  return "importacao " + std::to_string(block.number) + " (" + console.forOut(block.datetime) + " | " +
         console.forOut(block.origin) + ")";
}

// Checks entries' data on worker threads, one per core: reading from the
// page cache is a copy that one core does at a fraction of what the memory
// gives. Entries are taken up in vault order and their results are handed
// out in that order, so problems are still said in the order of the vault.
class ParallelChecks {
 public:
  ParallelChecks(VaultSource& vault, std::vector<const VaultEntry*> entries)
      : vault_(vault), entries_(std::move(entries)), results_(entries_.size()) {
    const unsigned cores = std::max(1U, std::min(4U, std::thread::hardware_concurrency()));
    const std::size_t count = std::min<std::size_t>(cores, entries_.size());
    for (std::size_t i = 0; i < count; ++i) workers_.emplace_back([this] { work(); });
  }
  ~ParallelChecks() {
    next_ = entries_.size();  // a failed verify leaves the rest unchecked
    for (std::thread& worker : workers_) worker.join();
  }
  ParallelChecks(const ParallelChecks&) = delete;
  ParallelChecks& operator=(const ParallelChecks&) = delete;

  // Entry `index`'s check once it is done (a read error is thrown here);
  // meanwhile `waiting` is called now and then with the bytes read so far.
  EntryCheck result(std::size_t index, const std::function<void(std::uint64_t)>& waiting) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!results_[index].done) {
      finished_.wait_for(lock, std::chrono::milliseconds(100));
      waiting(bytesRead_.load());
    }
    waiting(bytesRead_.load());
    if (results_[index].failure) std::rethrow_exception(results_[index].failure);
    return results_[index].check;
  }

 private:
  struct Result {
    EntryCheck check;
    std::exception_ptr failure;
    bool done = false;
  };
  void work() {
    for (std::size_t index; (index = next_++) < entries_.size();) {
      Result result;
      try {
        result.check = streamEntryData(vault_, *entries_[index], [&](std::string_view chunk) {
          bytesRead_ += chunk.size();
        });
      } catch (...) {
        result.failure = std::current_exception();
      }
      result.done = true;
      std::lock_guard<std::mutex> lock(mutex_);
      results_[index] = std::move(result);
      finished_.notify_all();
    }
  }

  VaultSource& vault_;
  std::vector<const VaultEntry*> entries_;
  std::vector<Result> results_;
  std::atomic<std::size_t> next_{0};
  std::atomic<std::uint64_t> bytesRead_{0};
  std::mutex mutex_;
  std::condition_variable finished_;
  std::vector<std::thread> workers_;
};

}  // namespace

CommandResult verifyVault(const Console& console) {
  std::optional<VaultFile> vault = VaultFile::open();
  if (!vault) {
    console.err << "Vault nao encontrado.\n";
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

  ParallelChecks checks(*vault, entries);
  std::uint64_t bytesShown = 0;
  auto showBytes = [&](std::uint64_t read) {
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
  console.out << "[Keyhold] Verificado: " << blocks.size() << " importacoes, " << files << " arquivos, " << bytes
              << " bytes conferidos, " << problems << " problemas\n";
  return problems == 0 ? CommandResult::Completed : CommandResult::Incomplete;
}
