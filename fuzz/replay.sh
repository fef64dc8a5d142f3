#!/usr/bin/env bash
# The repeatable fuzz check of the test command. For each libFuzzer target:
#  1. every committed input under fuzz/corpus/TARGET runs once, whole, as
#     stored (no mutation);
#  2. a short fuzzing run from a fixed seed for a fixed number of executions,
#     so the same build meets the same inputs every time. libFuzzer feeds the
#     operands of comparisons back into its mutations, and among them are
#     addresses, which move with address-space randomisation and with the size
#     of the environment and arguments; so this run goes without that feedback
#     (the dictionaries still supply the format's words) and with
#     randomisation off.
# One line per target. Exits non-zero when any input crashes, leaks or breaks
# a target's property; the reproducer is kept under build/fuzz/replay/artifacts/
# and the report under build/fuzz/replay/logs/. Long random runs: fuzz/run.sh.
# Usage: fuzz/replay.sh [TARGET...]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
source "$root/fuzz/common.sh"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")

seed=1
# A few seconds each at this machine's speed; the slow target writes files.
runs_of() {
  case "$1" in
    fuzz_vault_commands) echo 5000 ;;
    fuzz_text) echo 50000 ;;
    *) echo 20000 ;;
  esac
}

"$root/scripts/ensure_deps.sh" test
make_scratch
build_targets "${targets[@]}"

fixed_addresses=(setarch "$(uname -m)" -R)
if ! "${fixed_addresses[@]}" true 2>/dev/null; then
  fixed_addresses=()
  echo "fuzz: setarch -R is refused here, so address randomisation stays on and the seeded runs may vary" >&2
fi

status=0
for target in "${targets[@]}"; do
  binary="$build/fuzz/$target"
  artifacts="$build/replay/artifacts/$target"
  logs="$build/replay/logs"
  corpus="$scratch/corpus/$target"
  mkdir -p "$artifacts" "$logs" "$corpus"
  rm -f "$artifacts"/*
  started="$(date +%s%N)"
  inputs=("$root/fuzz/corpus/$target"/*)

  # Files given by name run one by one, untruncated; the log names each
  # before it runs, so a failure names its input.
  replay_log="$logs/$target.corpus.log"
  replay=0
  TMPDIR="$scratch" "$binary" -rss_limit_mb=2048 -timeout=10 -artifact_prefix="$artifacts/" \
    "${inputs[@]}" >"$replay_log" 2>&1 </dev/null || replay=$?
  replayed="$(grep -c '^Executed ' "$replay_log" || true)"
  if [ "$replay" -eq 0 ] && [ "$replayed" -ne "${#inputs[@]}" ]; then replay=1; fi

  fuzz_log="$logs/$target.seeded.log"
  fuzz=0
  figures="not run"
  if [ "$replay" -eq 0 ]; then
    # A scratch copy: libFuzzer adds what it finds to its first corpus folder.
    cp -R "$root/fuzz/corpus/$target/." "$corpus/"
    TMPDIR="$scratch" "${fixed_addresses[@]}" "$binary" "$corpus" \
      -seed="$seed" -runs="$(runs_of "$target")" -use_cmp=0 -reload=0 -rss_limit_mb=2048 -timeout=10 \
      -max_len="$(max_len_of "$target")" -dict="$(dict_of "$target")" -artifact_prefix="$artifacts/" \
      >"$fuzz_log" 2>&1 </dev/null || fuzz=$?
    figures="$(figures_of "$fuzz_log")"
  fi

  elapsed_ms=$(( ($(date +%s%N) - started) / 1000000 ))
  seconds="$((elapsed_ms / 1000)).$((elapsed_ms % 1000 / 100))"
  verdict=ok
  [ "$replay" -eq 0 ] && [ "$fuzz" -eq 0 ] || verdict=FAILED
  printf 'fuzz: %-20s inputs %s/%s  seed %s, %s runs: %s  %ss  %s\n' "$target" "$replayed" "${#inputs[@]}" \
    "$seed" "$(runs_of "$target")" "$figures" "$seconds" "$verdict"
  if [ "$replay" -ne 0 ]; then
    status=1
    grep '^Running: ' "$replay_log" | tail -n 1 | sed 's/^Running: /fuzz: failing corpus input: /' >&2 || true
    report_failure "$target" "$replay_log" "$artifacts" "$replay"
  elif [ "$fuzz" -ne 0 ]; then
    status=1
    report_failure "$target" "$fuzz_log" "$artifacts" "$fuzz"
  fi
done
exit $status
