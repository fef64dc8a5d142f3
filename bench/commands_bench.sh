#!/usr/bin/env bash
# The reading commands against the tools people compare them with, in the
# same run, on warm files:
#   - `keyhold verify` of a vault of about 512 MiB against `cat vault.khv > /dev/null`
#     (goal: at most 1.25 times as long);
#   - `keyhold files` of a vault of 20,000 small files against `tar -tvf` of a
#     tar of the same files (goal: at most as long);
#   - `keyhold audit` of that vault against `keyhold files` of it (goal: at
#     most 1.5 times as long); "none" when this keyhold has no `audit`;
#   - `keyhold restore` of that import against `tar -xf` of that tar followed
#     by `sync` (goal: at most twice as long); what the previous round wrote
#     is removed and synced away before each, untimed;
#   - `keyhold merge` of that vault into an empty one against `keyhold
#     restore` of its import plus `keyhold add` of what it restored (goal: at
#     most twice as long); "none" when this keyhold has no `merge`.
# Each figure is the median of several rounds. The last line repeats them as
# key=value pairs for bench/run.sh.
# Usage: bench/commands_bench.sh [KEYHOLD_BINARY] [ROUNDS]
# KEYHOLD_BENCH_VERIFY_MIB and KEYHOLD_BENCH_SMALL_FILES change the sizes.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
keyhold="$(realpath "${1:-$root/build/bench/keyhold}")"
rounds="${2:-7}"
verify_mib="${KEYHOLD_BENCH_VERIFY_MIB:-512}"
small_files="${KEYHOLD_BENCH_SMALL_FILES:-20000}"

work="$(mktemp -d "${TMPDIR:-/var/tmp}/keyhold-commands-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT INT TERM HUP
cd "$work"

fail() { echo "commands_bench: $*" >&2; exit 1; }

# Seconds of one run of a command, its output thrown away.
seconds() {
  local start end
  start=$(date +%s%N)
  "$@" > /dev/null || fail "failed: $*"
  end=$(date +%s%N)
  awk -v ns=$((end - start)) 'BEGIN { printf "%.6f", ns / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The two commands alternate, so a disturbance hits both alike. A third
# string, when given, runs untimed before each of them.
compare() {  # command_a command_b [setup]
  local a="$1" b="$2" setup="${3:-true}" i
  : > a.times; : > b.times
  for i in $(seq 1 "$rounds"); do
    sh -c "$setup"; seconds sh -c "$a" >> a.times; echo >> a.times
    sh -c "$setup"; seconds sh -c "$b" >> b.times; echo >> b.times
  done
  echo "$(median < a.times) $(median < b.times)"
}

# A vault of about verify_mib MiB: files of 16 MiB (fewer, smaller when asked for less).
mkdir big
file_mib=16
[ "$verify_mib" -lt 64 ] && file_mib=1
for i in $(seq -w 1 $((verify_mib / file_mib))); do
  head -c $((file_mib << 20)) /dev/urandom > "big/kyber_$i.pub"
done
mkdir v && (cd v && "$keyhold" add ../big < /dev/null > /dev/null) || fail "add of the big files failed"
rm -rf big
cat v/vault.khv > /dev/null
read -r verify_s cat_s < <(compare "cd v && '$keyhold' verify" "cat v/vault.khv")

# 20,000 small files, in one import and in one tar.
mkdir small
python3 - "$small_files" <<'PY'
import os, sys
for i in range(int(sys.argv[1])):
    with open(f"small/kyber_{i:05d}.pub", "wb") as f:
        f.write(os.urandom(64 + i % 200))
PY
mkdir f && (cd f && "$keyhold" add ../small < /dev/null > /dev/null) || fail "add of the small files failed"
tar -cf small.tar small
rm -rf small
read -r files_s tar_s < <(compare "cd f && '$keyhold' files" "tar -tvf small.tar")
# audit's exit status 1 only says it found something.
audit_s=none
if "$keyhold" audit --help > /dev/null 2>&1; then
  read -r audit_s audit_files_s < <(compare "cd f && { '$keyhold' audit; [ \$? -le 1 ]; }" "cd f && '$keyhold' files")
fi
read -r restore_s untar_s < <(compare "cd f && '$keyhold' restore 1 ../out" \
  "mkdir out && tar -xf small.tar -C out && sync" "rm -rf out && sync")
rm -rf out
merge_s=none
if "$keyhold" merge --help > /dev/null 2>&1; then
  read -r merge_s restore_add_s < <(compare "mkdir m && cd m && '$keyhold' merge ../f/vault.khv" \
    "cd f && '$keyhold' restore 1 ../out && mkdir ../a && cd ../a && '$keyhold' add ../out < /dev/null" \
    "rm -rf m a out && sync")
  rm -rf m a out
fi

printf 'verify %s s, cat %s s; files %s s, tar -tvf %s s; audit %s s, files %s s; restore %s s, tar -xf + sync %s s; merge %s s, restore + add %s s\n' \
  "$verify_s" "$cat_s" "$files_s" "$tar_s" "$audit_s" "${audit_files_s:-none}" "$restore_s" "$untar_s" "$merge_s" "${restore_add_s:-none}"
printf 'result verify_seconds=%s cat_seconds=%s files_seconds=%s tar_seconds=%s audit_seconds=%s audit_files_seconds=%s restore_seconds=%s untar_sync_seconds=%s merge_seconds=%s restore_add_seconds=%s verify_mib=%s small_files=%s rounds=%s\n' \
  "$verify_s" "$cat_s" "$files_s" "$tar_s" "$audit_s" "${audit_files_s:-none}" "$restore_s" "$untar_s" "$merge_s" "${restore_add_s:-none}" "$verify_mib" "$small_files" "$rounds"
