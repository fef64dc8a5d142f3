#!/usr/bin/env bash
# Builds keyhold twice (plain, and with AddressSanitizer + UBSan) and runs the
# whole test suite in both builds, after the repeatable fuzz check (every
# committed corpus input, then a short fixed-seed run per target). Needs no
# input: CI runs it with no standard input. Ends with CTest's summary.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$root"
"$root/scripts/ensure_deps.sh" test

jobs="$(nproc)"
build() {  # dir, extra cmake args...
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

build "$root/build/test" -DCMAKE_BUILD_TYPE=RelWithDebInfo
build "$root/build/asan" -DCMAKE_BUILD_TYPE=Debug -DKEYHOLD_SANITIZE=ON -DKEYHOLD_BUILD_BENCH=OFF

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
echo "== libFuzzer targets: committed corpus, then a fixed-seed run =="
"$root/fuzz/replay.sh" </dev/null || status=1
echo "== plain build =="
ctest --test-dir "$root/build/test" -j "$jobs" --output-on-failure </dev/null || status=1
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
ctest --test-dir "$root/build/asan" -j "$jobs" --output-on-failure </dev/null || status=1
exit $status
