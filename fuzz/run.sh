#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer + UBSan) in build/fuzz
# and runs each for SECONDS on a scratch copy of its seed corpus, so the
# committed corpus never grows. Prints one line of figures per target and
# exits non-zero when any target crashed (the reproducer is kept under
# build/fuzz/artifacts/ and the report under build/fuzz/logs/).
# Usage: fuzz/run.sh SECONDS [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:?usage: fuzz/run.sh SECONDS [TARGET...]}"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_vault_reader fuzz_vault_commands fuzz_text)

"$root/scripts/ensure_deps.sh" test
build="$root/build/fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKEYHOLD_BUILD_FUZZ=ON \
  -DKEYHOLD_BUILD_TESTS=OFF -DKEYHOLD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

# Inputs, sandboxes and the grown corpus live in one scratch folder, removed
# at the end. A RAM-backed one when there is one: extraction syncs every file
# it writes, and on a disk those syncs would cut the executions severalfold.
tmp_base=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && tmp_base=/dev/shm
scratch="$(mktemp -d "$tmp_base/keyhold-fuzz-run-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$build/artifacts" "$build/logs"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

max_len_of() {
  case "$1" in
    fuzz_text) echo 4096 ;;
    *) echo 16384 ;;
  esac
}
dict_of() {
  case "$1" in
    fuzz_text) echo "$root/fuzz/text.dict" ;;
    *) echo "$root/fuzz/vault.dict" ;;
  esac
}

status=0
for target in "${targets[@]}"; do
  corpus="$scratch/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts"
  cp -R "$root/fuzz/corpus/$target/." "$corpus/"
  rm -f "$artifacts"/*
  result=0
  # The targets change their working directory per input, so every path is absolute.
  TMPDIR="$scratch" "$build/fuzz/$target" "$corpus" \
    -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -max_len="$(max_len_of "$target")" \
    -dict="$(dict_of "$target")" -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1 || result=$?

  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  last="$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")"
  crashes="$(find "$artifacts" -type f | wc -l)"
  if [ "$result" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  printf 'fuzz: %-20s %ss  executions %s  cov %s  ft %s  corpus %s  crashes %s\n' \
    "$target" "$seconds" "${executions:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" "$crashes"
  if [ "$result" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    status=1
    echo "fuzz: $target failed (libFuzzer exit $result); report: $log" >&2
    grep -E -A 30 '==keyhold-fuzz==|ERROR: |runtime error|SUMMARY' "$log" | head -n 60 >&2 || true
    find "$artifacts" -type f -printf 'fuzz: reproducer: %p\n' >&2
  fi
done
exit $status
