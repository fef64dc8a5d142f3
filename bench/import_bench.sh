#!/usr/bin/env bash
# `keyhold add` of 32 files of 16 MiB (by default) against `tar -cf` of the same directory
# followed by `sync` of the tar file, in the same run, several rounds.
# Prints the time ratio (goal: at most 1.3) and the import's peak memory
# against its largest file (goal: at most the file plus 16 MiB).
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

measure() {  # prints "seconds max_rss_kib" of the command
  local start end
  start=$(date +%s%N)
  /usr/bin/time -f "%M" -o "$work/time.out" "$@" > /dev/null
  end=$(date +%s%N)
  echo "$(calc "($end - $start) / 1e9") $(cat "$work/time.out")"
}

total_keyhold=0; total_tar=0; peak_kib=0
for round in $(seq 1 "$rounds"); do
  rm -f vault.khv keys.tar; sync
  read -r t_keyhold rss < <(measure "$keyhold" add keys)
  rm -f vault.khv; sync
  read -r t_tar _ < <(measure sh -c 'tar -cf keys.tar keys && sync keys.tar')
  rm -f keys.tar
  printf 'round %d: keyhold add %6.3f s   tar + sync %6.3f s   ratio %s   peak RSS %d KiB\n' \
    "$round" "$t_keyhold" "$t_tar" "$(ratio "$t_keyhold" "$t_tar")" "$rss"
  total_keyhold=$(calc "$total_keyhold + $t_keyhold")
  total_tar=$(calc "$total_tar + $t_tar")
  if [ "$rss" -gt "$peak_kib" ]; then peak_kib=$rss; fi
done

largest_kib=$((file_mib * 1024))
printf 'add vs tar+sync: %s (goal <= 1.30)\n' "$(ratio "$total_keyhold" "$total_tar")"
printf 'peak RSS %d KiB = largest file %d KiB + %d KiB (goal: + at most 16384 KiB)\n' \
  "$peak_kib" "$largest_kib" $((peak_kib - largest_kib))
printf 'result add_seconds=%s tar_sync_seconds=%s peak_rss_kib=%d largest_file_kib=%d rounds=%d files=%d file_mib=%d\n' \
  "$total_keyhold" "$total_tar" "$peak_kib" "$largest_kib" "$rounds" "$files" "$file_mib"
