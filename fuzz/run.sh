#!/usr/bin/env bash
# Long random fuzzing, for people: builds the libFuzzer targets (clang,
# AddressSanitizer + UBSan) in build/fuzz and runs each for SECONDS on a
# scratch copy of its seed corpus, so the committed corpus never grows. Prints
# one line of figures per target and exits non-zero when any target crashed
# (the reproducer is kept under build/fuzz/artifacts/ and the report under
# build/fuzz/logs/). The test command runs fuzz/replay.sh instead, which is
# repeatable.
# Usage: fuzz/run.sh SECONDS [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/fuzz/common.sh"
seconds="${1:?usage: fuzz/run.sh SECONDS [TARGET...]}"
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

"$root/scripts/ensure_deps.sh" test
make_scratch
build_targets "${targets[@]}"
mkdir -p "$build/artifacts" "$build/logs"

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
    -dict="$(dict_of "$target")" -artifact_prefix="$artifacts/" -print_final_stats=1 >"$log" 2>&1 </dev/null ||
    result=$?

  executions="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)"
  crashes="$(find "$artifacts" -type f | wc -l)"
  if [ "$result" -ne 0 ] && [ "$crashes" -eq 0 ]; then crashes=1; fi
  printf 'fuzz: %-20s %ss  executions %s  %s  crashes %s\n' \
    "$target" "$seconds" "${executions:-?}" "$(figures_of "$log")" "$crashes"
  if [ "$result" -ne 0 ] || [ "$crashes" -ne 0 ]; then
    status=1
    report_failure "$target" "$log" "$artifacts" "$result"
  fi
done
exit $status
