#!/usr/bin/env bash
# Builds keyhold twice (plain, and with AddressSanitizer + UBSan) and runs the
# whole test suite in both builds, after the repeatable fuzz check (every
# committed corpus input, then a short fixed-seed run per target). Needs no
# input: CI runs it with no standard input. Ends with a summary of the three
# stages, naming every test that failed.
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
results=()
stage() {  # name, command...
  local name="$1"; shift
  if "$@" </dev/null; then results+=("$name: ok"); else status=1; results+=("$name: FAILED"); fi
}
failed_tests() {  # build dir: the names CTest's last run failed, one a line
  local log="$1/Testing/Temporary/LastTestsFailed.log"
  [ -s "$log" ] && sed 's/^[0-9]*:/  failed: /' "$log" || true
}
echo "== libFuzzer targets: committed corpus, then a fixed-seed run =="
stage "fuzz replay" "$root/fuzz/replay.sh"
echo "== plain build =="
stage "plain build" ctest --test-dir "$root/build/test" -j "$jobs" --output-on-failure
echo "== AddressSanitizer + UndefinedBehaviorSanitizer build =="
stage "sanitized build" ctest --test-dir "$root/build/asan" -j "$jobs" --output-on-failure
# Last, so that a log cut to its tail still says what failed where.
echo "== summary =="
for line in "${results[@]}"; do
  echo "$line"
  case "$line" in
    "plain build: FAILED") failed_tests "$root/build/test" ;;
    "sanitized build: FAILED") failed_tests "$root/build/asan" ;;
  esac
done
exit $status
