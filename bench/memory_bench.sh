#!/usr/bin/env bash
# Peak resident memory (maximum RSS from /usr/bin/time) of keyhold on inputs
# far bigger than the memory it may use:
#   - `add` of a directory holding one file of 1 GiB, then `extract` of it;
#   - `list` and `extract NAME` on a vault whose first import declares more
#     data than follows, followed by a run of 160 MiB without a line feed, and
#     then a normal import holding NAME.
# Goal: each under 64 MiB, whatever the size of the file or of the run.
# Every command must succeed and restore the right bytes, or the benchmark
# fails: a peak measured on a run that went wrong means nothing.
# The last line repeats the figures as key=value pairs for bench/run.sh.
# Usage: bench/memory_bench.sh [KEYHOLD_BINARY]
# KEYHOLD_BENCH_BIG_MIB (default 1024) and KEYHOLD_BENCH_RUN_MIB (default 160)
# change the sizes. Scratch files (up to three times the big file) go to
# $TMPDIR (default /var/tmp) and are removed however the script ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
keyhold="$(realpath "${1:-$root/build/bench/keyhold}")"
big_mib="${KEYHOLD_BENCH_BIG_MIB:-1024}"
run_mib="${KEYHOLD_BENCH_RUN_MIB:-160}"

work="$(mktemp -d "${TMPDIR:-/var/tmp}/keyhold-memory-bench-XXXXXX")"
# No gigabyte file is left behind, whether the script fails or is stopped.
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$work"

# Runs keyhold with no standard input and prints its peak RSS in KiB; a
# failing command stops the benchmark with its error output.
peak() {
  local status=0
  /usr/bin/time -f "%M" -o "$work/time.out" "$keyhold" "$@" \
    < /dev/null > "$work/stdout" 2> "$work/stderr" || status=$?
  if [ $status -ne 0 ]; then
    echo "memory_bench: keyhold $* failed with status $status:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  tail -n 1 "$work/time.out"
}
seconds_since() { awk -v s="$1" -v e="$(date +%s%N)" 'BEGIN { printf "%.1f", (e - s) / 1e9 }'; }

# --- one big file: add, then extract -----------------------------------------
mkdir big
# Named so inference settles it and no question is asked.
head -c $((big_mib * 1024 * 1024)) /dev/urandom > big/kyber_big.pub
start=$(date +%s%N)
add_kib=$(peak add big)
add_s=$(seconds_since "$start")
start=$(date +%s%N)
extract_kib=$(peak extract kyber_big.pub)
extract_s=$(seconds_since "$start")
cmp -s big/kyber_big.pub restore/kyber_big.pub ||
  { echo "memory_bench: the extracted kyber_big.pub differs from the imported one" >&2; exit 1; }
printf 'add of one %d MiB file: peak RSS %d KiB (%s s)\n' "$big_mib" "$add_kib" "$add_s"
printf 'extract of that %d MiB entry: peak RSS %d KiB (%s s)\n' "$big_mib" "$extract_kib" "$extract_s"
rm -rf big restore vault.khv

# --- a long run without a line feed, then a normal import --------------------
# The first import's entry declares 1 TiB, far more than the vault holds, so
# readers fall back to reading its data as lines and meet one line of the
# whole run; the import after it must still be found.
{
  printf '#ENTRY_BEGIN\ndatetime=2026-01-01 00:00:00\norigin=runaway\n'
  printf 'file=runaway.bin\nsize=%d\ncrc32=0\n#DATA_BEGIN\n' $((1 << 40))
  head -c $((run_mib * 1024 * 1024)) /dev/urandom | tr '\n' '.'
  printf '\n'
} > vault.khv
mkdir small
head -c 4096 /dev/urandom > small/kyber_small.pub
# Written here, not by add: add would cut the unfinished import at the
# vault's end as a crash's debris, and the run with it.
python3 - "$work/small/kyber_small.pub" >> vault.khv <<'PY'
import sys, zlib
data = open(sys.argv[1], "rb").read()
out = sys.stdout.buffer
out.write(b"#ENTRY_BEGIN\ndatetime=2026-01-02 00:00:00\norigin=small\nfile=kyber_small.pub\n")
out.write(b"size=%d\ncrc32=%X\n#DATA_BEGIN\n" % (len(data), zlib.crc32(data)))
out.write(data + b"\n#DATA_END\n#ENTRY_END\n\n")
PY
list_kib=$(peak list)
grep -q '| small$' "$work/stdout" ||
  { echo "memory_bench: list did not show the import after the long run" >&2; exit 1; }
grep -q 'runaway.bin' "$work/stderr" ||
  { echo "memory_bench: list did not report the damaged range" >&2; exit 1; }
extract_run_kib=$(peak extract kyber_small.pub)
cmp -s small/kyber_small.pub restore/kyber_small.pub ||
  { echo "memory_bench: the extracted kyber_small.pub differs from the imported one" >&2; exit 1; }
printf 'list of a vault with a %d MiB run without a line feed: peak RSS %d KiB\n' "$run_mib" "$list_kib"
printf 'extract after that run: peak RSS %d KiB\n' "$extract_run_kib"

rm -rf small restore vault.khv

# --- a million entries in one import ------------------------------------------
# Memory must not grow with the number of entries: readers that stream hold
# one entry at a time, however many an import has.
entries="${KEYHOLD_BENCH_ENTRIES:-1000000}"
python3 - "$entries" > vault.khv <<'PY'
import sys
out = sys.stdout
out.write("#ENTRY_BEGIN\ndatetime=2026-01-03 00:00:00\norigin=many\n")
out.write("file=\nsize=0\ncrc32=0\n#DATA_BEGIN\n\n#DATA_END\n" * int(sys.argv[1]))
out.write("#ENTRY_END\n\n")
PY
many_list_kib=$(peak list)
grep -q '| many$' "$work/stdout" || { echo "memory_bench: list did not show the import of many entries" >&2; exit 1; }
many_files_kib=$(peak files --json)
many_verify_kib=$(peak verify)
many_columns_kib=$(peak files)
mkdir -p one && printf 'one more key\n' > one/kyber_one.pub
many_add_kib=$(peak add one)
printf 'list of one import of %d entries: peak RSS %d KiB\n' "$entries" "$many_list_kib"
printf 'files --json of it: peak RSS %d KiB\n' "$many_files_kib"
printf 'verify of it: peak RSS %d KiB\n' "$many_verify_kib"
printf 'files of it (aligned columns): peak RSS %d KiB\n' "$many_columns_kib"
printf 'add of one file into it: peak RSS %d KiB\n' "$many_add_kib"

printf 'result add_peak_kib=%d extract_peak_kib=%d list_run_peak_kib=%d extract_run_peak_kib=%d many_list_peak_kib=%d many_files_peak_kib=%d many_verify_peak_kib=%d many_columns_peak_kib=%d many_add_peak_kib=%d big_mib=%d run_mib=%d entries=%d\n' \
  "$add_kib" "$extract_kib" "$list_kib" "$extract_run_kib" "$many_list_kib" "$many_files_kib" "$many_verify_kib" \
  "$many_columns_kib" "$many_add_kib" \
  "$big_mib" "$run_mib" "$entries"
