#!/usr/bin/env bash
# `keyhold add` of 32 files of 16 MiB (by default) against `tar -cf` of the same directory
# followed by `sync` of the tar file, in the same run, several rounds.
# Prints the time ratio (goal: at most 1.3); the import's memory is
# bench/memory_bench.sh's business.
# The last line repeats the figures as key=value pairs for bench/run.sh.
# Usage: bench/import_bench.sh [KEYHOLD_BINARY] [ROUNDS]
# KEYHOLD_BENCH_FILES and KEYHOLD_BENCH_FILE_MIB change the directory's size.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
keyhold="${1:-$root/build/bench/keyhold}"
rounds="${2:-3}"
files="${KEYHOLD_BENCH_FILES:-32}"
file_mib="${KEYHOLD_BENCH_FILE_MIB:-16}"

work="$(mktemp -d "${TMPDIR:-/var/tmp}/keyhold-import-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir keys
for i in $(seq -w 1 $files); do
  # Named so inference settles every file and no question is asked.
  head -c $((file_mib * 1024 * 1024)) /dev/urandom > "keys/kyber_$i.pub"
done
sync

calc() { awk "BEGIN { print $1 }"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

measure() {  # prints the seconds the command took; a failing command stops the benchmark
  local start end
  start=$(date +%s%N)
  "$@" < /dev/null > /dev/null || { echo "import_bench: $* failed" >&2; return 1; }
  end=$(date +%s%N)
  calc "($end - $start) / 1e9"
}

total_keyhold=0; total_tar=0
for round in $(seq 1 "$rounds"); do
  rm -f vault.khv keys.tar; sync
  t_keyhold=$(measure "$keyhold" add keys)
  rm -f vault.khv; sync
  t_tar=$(measure sh -c 'tar -cf keys.tar keys && sync keys.tar')
  rm -f keys.tar
  printf 'round %d: keyhold add %6.3f s   tar + sync %6.3f s   ratio %s\n' \
    "$round" "$t_keyhold" "$t_tar" "$(ratio "$t_keyhold" "$t_tar")"
  total_keyhold=$(calc "$total_keyhold + $t_keyhold")
  total_tar=$(calc "$total_tar + $t_tar")
done

printf 'add vs tar+sync: %s (goal <= 1.30)\n' "$(ratio "$total_keyhold" "$total_tar")"
printf 'result add_seconds=%s tar_sync_seconds=%s rounds=%d files=%d file_mib=%d\n' \
  "$total_keyhold" "$total_tar" "$rounds" "$files" "$file_mib"
