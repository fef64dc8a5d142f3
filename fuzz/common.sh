# shellcheck shell=bash disable=SC2034,SC2154  # sets and reads the callers' variables
# Sourced by fuzz/run.sh and fuzz/replay.sh: the targets, their build, a
# scratch folder and each target's options. Expects `root` (the checkout).

all_targets=(fuzz_vault_reader fuzz_vault_commands fuzz_text fuzz_key_content)
build="$root/build/fuzz"

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Inputs, sandboxes and grown corpora live in one scratch folder, removed at
# exit. A RAM-backed one when there is one: extraction syncs every file it
# writes, and on a disk those syncs would cut the executions severalfold.
make_scratch() {
  local base=/tmp
  [ -d /dev/shm ] && [ -w /dev/shm ] && base=/dev/shm
  scratch="$(mktemp -d "$base/keyhold-fuzz-run-XXXXXX")"
  trap 'rm -rf "$scratch"' EXIT
}

# build_targets TARGET...: the clang build with libFuzzer, ASan and UBSan.
# Quiet unless it fails. Needs $scratch for its log.
build_targets() {
  local log="$scratch/build.log"
  if ! { CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DKEYHOLD_BUILD_FUZZ=ON \
           -DKEYHOLD_BUILD_TESTS=OFF -DKEYHOLD_BUILD_BENCH=OFF &&
         cmake --build "$build" -j "$(nproc)" --target "$@"; } >"$log" 2>&1; then
    cat "$log" >&2
    echo "fuzz: the build failed" >&2
    return 1
  fi
}

max_len_of() {
  case "$1" in
    fuzz_text) echo 4096 ;;
    *) echo 16384 ;;
  esac
}

dict_of() {
  case "$1" in
    fuzz_text) echo "$root/fuzz/text.dict" ;;
    fuzz_key_content) echo "$root/fuzz/key.dict" ;;
    *) echo "$root/fuzz/vault.dict" ;;
  esac
}

# "cov N  ft N  corpus N/SIZE" from the last status line of a fuzzing log.
figures_of() {
  local last cov ft corp
  last="$(grep -E '^#[0-9]+.*cov: ' "$1" | tail -n 1 || true)"
  cov="$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")"
  ft="$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")"
  corp="$(sed -n 's/.* corp: \([0-9]*\/[0-9]*[a-zA-Z]*\).*/\1/p' <<<"$last")"
  echo "cov ${cov:-?}  ft ${ft:-?}  corpus ${corp:-?}"
}

# report_failure TARGET LOG ARTIFACTS EXIT: the sanitizer's or the target's
# own report and the reproducers, on standard error.
report_failure() {
  echo "fuzz: $1 failed (libFuzzer exit $4); report: $2" >&2
  grep -E -A 30 '==keyhold-fuzz==|ERROR: |runtime error|SUMMARY' "$2" | head -n 60 >&2 || true
  find "$3" -type f -printf 'fuzz: reproducer: %p\n' >&2
}
