// Throughput of computeCrc32 next to zlib's crc32 on the same buffers, so the
// two figures of one run can be compared directly.

#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "vault/crc32.hpp"
#include "vault/crc32_kernels.hpp"

namespace {

// Buffer sizes: 4 KiB, 1 MiB and 64 MiB.
constexpr std::int64_t kSmall = 4 << 10;
constexpr std::int64_t kMedium = 1 << 20;
constexpr std::int64_t kLarge = 64 << 20;

std::vector<unsigned char> randomBytes(std::int64_t size) {
  std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
  // A fixed seed makes every call with the same size return the same bytes, so the three
  // benchmarks time identical buffers.
  std::mt19937_64 generator(20260103);
  // Each 64-bit draw is cut to its low 8 bits.
  for (auto& byte : bytes) byte = static_cast<unsigned char>(generator());
  return bytes;
}

void BM_KeyholdCrc32(benchmark::State& state) {
  const auto bytes = randomBytes(state.range(0));
  // DoNotOptimize keeps the result alive, so the compiler cannot drop the call.
  for (auto _ : state) benchmark::DoNotOptimize(computeCrc32(bytes.data(), bytes.size()));
  // This total lets the reporter print bytes per second. For example, 1000 iterations at kMedium
  // count 1000 × 1048576 bytes.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// The table-driven path alone, as it runs on a CPU without carry-less multiply.
void BM_PortableCrc32(benchmark::State& state) {
  const auto bytes = randomBytes(state.range(0));
  for (auto _ : state) {
    benchmark::DoNotOptimize(crc32_kernels::portableCrc32(bytes.data(), bytes.size()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ZlibCrc32(benchmark::State& state) {
  const auto bytes = randomBytes(state.range(0));
  for (auto _ : state) {
    // A seed of 0 starts a fresh checksum. Even kLarge, at 64 MiB, fits in zlib's uInt length.
    benchmark::DoNotOptimize(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_KeyholdCrc32)->Arg(kSmall)->Arg(kMedium)->Arg(kLarge);
BENCHMARK(BM_PortableCrc32)->Arg(kSmall)->Arg(kMedium)->Arg(kLarge);
BENCHMARK(BM_ZlibCrc32)->Arg(kSmall)->Arg(kMedium)->Arg(kLarge);

}  // namespace

int main(int argc, char** argv) {
  // The table is built before the first checksum, both for the check below and for the benchmarks.
  initCrcTable();
  // A fast wrong checksum is worth nothing: refuse to time one.
  const auto sample = randomBytes(kMedium + 13);
  const auto reference = crc32(0L, sample.data(), static_cast<uInt>(sample.size()));
  const auto ours = computeCrc32(sample.data(), sample.size());
  const auto portable = crc32_kernels::portableCrc32(sample.data(), sample.size());
  // Both paths must match zlib, or the run exits with 1 before any timing.
  if (ours != reference || portable != reference) {
    std::fprintf(stderr, "CRC-32 disagrees with zlib: %08X, %08X != %08lX\n", ours, portable,
                 reference);
    return 1;
  }
  // Shows which path computeCrc32 takes on this CPU.
  std::printf("computeCrc32 path: %s\n",
              crc32_kernels::carryLessAvailable() ? "carry-less multiply" : "portable tables");
  benchmark::Initialize(&argc, argv);
  // Initialize removes the library's own flags. Anything left over is reported and ends the run
  // with 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
