#!/usr/bin/env bash
# `keyhold add` of 32 files of 16 MiB against `tar -cf` of the same directory
# followed by `sync` of the tar file, in the same run, several rounds.
# Prints the time ratio (goal: at most 1.3) and the import's peak memory
# against its largest file (goal: at most the file plus 16 MiB).
# Usage: bench/import_bench.sh [KEYHOLD_BINARY] [ROUNDS]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
keyhold="${1:-$root/build/bench/keyhold}"
rounds="${2:-3}"
files=32
file_mib=16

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

measure() {  # prints "seconds max_rss_kib" of the command
  /usr/bin/time -f "%e %M" -o "$work/time.out" "$@" > /dev/null
  cat "$work/time.out"
}

total_keyhold=0; total_tar=0; peak_kib=0
for round in $(seq 1 "$rounds"); do
  rm -f vault.khv keys.tar; sync
  read -r t_keyhold rss < <(measure "$keyhold" add keys)
  rm -f vault.khv; sync
  read -r t_tar _ < <(measure sh -c 'tar -cf keys.tar keys && sync keys.tar')
  rm -f keys.tar
  printf 'round %d: keyhold add %6.2f s   tar + sync %6.2f s   ratio %.2f   peak RSS %d KiB\n' \
    "$round" "$t_keyhold" "$t_tar" "$(calc "$t_keyhold / $t_tar")" "$rss"
  total_keyhold=$(calc "$total_keyhold + $t_keyhold")
  total_tar=$(calc "$total_tar + $t_tar")
  [ "$rss" -gt "$peak_kib" ] && peak_kib=$rss
done

largest_kib=$((file_mib * 1024))
printf 'add vs tar+sync: %.2f (goal <= 1.30)\n' "$(calc "$total_keyhold / $total_tar")"
printf 'peak RSS %d KiB = largest file %d KiB + %d KiB (goal: + at most 16384 KiB)\n' \
  "$peak_kib" "$largest_kib" $((peak_kib - largest_kib))
