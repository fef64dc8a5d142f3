// Reading costs in proportion to header lines, not stored bytes: `list`, the
// index and `extract` of the last entry on a vault of 64 entries of 1 KiB
// and on one of 64 entries of 8 MiB, in the same run. Ends with the ratios
// big/small; extract is set against reading and writing the same file.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "vault/crc32.hpp"
#include "vault/entry_data.hpp"
#include "ops/vault_extract.hpp"
#include "vault/vault_index.hpp"
#include "ops/vault_list.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kEntries = 64;
fs::path gRoot;

fs::path vaultDir(bool big) { return gRoot / (big ? "big" : "small"); }
std::size_t entryBytes(bool big) { return big ? 8U << 20 : 1U << 10; }

void writeVault(bool big) {
  fs::create_directories(vaultDir(big));
  std::ofstream out(vaultDir(big) / "vault.khv", std::ios::binary);
  std::string data(entryBytes(big), '\0');
  for (int i = 0; i < kEntries; ++i) {
    for (std::size_t b = 0; b < data.size(); ++b) data[b] = static_cast<char>((b * 7 + i) ^ (b >> 9));
    out << "#ENTRY_BEGIN\ndatetime=2026-01-03 11:40:06\norigin=keys" << i << "\n"
        << "file=f" << i << "\nsize=" << data.size() << "\ncrc32=" << crcHex(computeCrc32(data)) << "\n"
        << "smart_summary=UnknownTool|ML-KEM-1024|-|-\n#DATA_BEGIN\n"
        << data << "\n#DATA_END\n#ENTRY_END\n\n";
  }
  // The same file alone, as the reference for extraction.
  std::ofstream(vaultDir(big) / "reference.bin", std::ios::binary) << data;
}

struct InDir {
  explicit InDir(const fs::path& dir) : previous(fs::current_path()) { fs::current_path(dir); }
  ~InDir() { fs::current_path(previous); }
  fs::path previous;
};

void BM_List(benchmark::State& state) {
  InDir in(vaultDir(state.range(0)));
  std::ostringstream out, err;
  for (auto _ : state) {
    out.str("");
    listVault(out, err);
  }
}

void BM_Index(benchmark::State& state) {
  InDir in(vaultDir(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(loadVaultIndex());
}

void BM_ExtractLast(benchmark::State& state) {
  InDir in(vaultDir(state.range(0)));
  std::ostringstream out, err;
  const std::string name = std::string("f").append(std::to_string(kEntries - 1));
  for (auto _ : state)
    if (extractFromVault(name, out, err) != CommandResult::Completed) state.SkipWithError("extract failed");
}

// Read the file whole, write it to a new file and sync it: what extraction must do at least.
void BM_ReadWriteReference(benchmark::State& state) {
  InDir in(vaultDir(state.range(0)));
  for (auto _ : state) {
    std::ifstream source("reference.bin", std::ios::binary | std::ios::ate);
    std::vector<char> bytes(static_cast<std::size_t>(source.tellg()));
    source.seekg(0);
    source.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // A new file each time, as extraction writes one.
    ::unlink("reference.out");
    const int fd = ::open("reference.out", O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) state.SkipWithError("write");
    ::fsync(fd);
    ::close(fd);
  }
}

BENCHMARK(BM_List)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Index)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExtractLast)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadWriteReference)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Keeps each run's real time per iteration so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) times[run.benchmark_name()] = run.GetAdjustedRealTime();
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  initCrcTable();
  char pattern[] = "/var/tmp/keyhold-read-bench-XXXXXX";
  if (!mkdtemp(pattern)) return 1;
  gRoot = pattern;
  writeVault(false);
  writeVault(true);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ratio = [&](const std::string& name) {
    const double small = reporter.times[name + "/0"], big = reporter.times[name + "/1"];
    return small > 0 ? big / small : 0.0;
  };
  std::printf("\nbig/small (64 x 8 MiB vs 64 x 1 KiB):\n");
  std::printf("  list              %6.2f  (goal <= 1.5)\n", ratio("BM_List"));
  std::printf("  index             %6.2f  (goal <= 1.5)\n", ratio("BM_Index"));
  const double extractBig = reporter.times["BM_ExtractLast/1"], copyBig = reporter.times["BM_ReadWriteReference/1"];
  std::printf("  extract of 8 MiB  %6.2f x reading and writing the file alone\n",
              copyBig > 0 ? extractBig / copyBig : 0.0);
  fs::remove_all(gRoot);
  benchmark::Shutdown();
  return 0;
}
