#!/usr/bin/env bash
# What a whole-vault rewrite costs: `keyhold forget` of one small file from
# an encrypted vault of 512 MiB (its key derivation included) against
# copying the vault file with `cp` and then `sync`; goal: at most 1.5 times
# as long. Also the forget's peak resident memory (/usr/bin/time), beside
# the key derivation's own memory limit (goal: under 64 MiB beyond it).
# The two alternate, and which goes first alternates too; each figure is the
# median of the rounds. Each round starts from the same vault, and this
# machine's record of it is forgotten, so the copy put back is not refused
# as one the forget replaced.
# The last line repeats the figures as key=value pairs for bench/run.sh.
# Usage: bench/rewrite_bench.sh [KEYHOLD_BINARY] [ROUNDS]
# KEYHOLD_BENCH_REWRITE_MIB changes the vault's size. Scratch files (about
# three times it) go to $TMPDIR (default /var/tmp) and are removed however
# the script ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
keyhold="$(realpath "${1:-$root/build/bench/keyhold}")"
rounds="${2:-5}"
vault_mib="${KEYHOLD_BENCH_REWRITE_MIB:-512}"

work="$(mktemp -d "${TMPDIR:-/var/tmp}/keyhold-rewrite-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$work"

fail() { echo "rewrite_bench: $*" >&2; exit 1; }

printf 'bench passphrase\n' > passphrase
export KEYHOLD_PASSPHRASE_FILE="$work/passphrase"
export XDG_STATE_HOME="$work/state"

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }
now() { date +%s%N; }
since() { awk -v ns=$(($(now) - $1)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'; }

mkdir -p v big small
(cd v && "$keyhold" init --encrypt < /dev/null > /dev/null) || fail "init --encrypt failed"
head -c $((vault_mib << 20)) /dev/urandom > big/kyber_bulk.pub
printf 'a small key to forget\n' > small/kyber_small.pub
(cd v && "$keyhold" add ../big < /dev/null > /dev/null && "$keyhold" add ../small < /dev/null > /dev/null) ||
  fail "add failed"
memlimit=$(sed -n 's/^kdf_memlimit=//p' v/vault.khv)
cp v/vault.khv template.khv
rm -rf big small

fresh() { cp template.khv v/vault.khv && rm -rf "$XDG_STATE_HOME" && sync; }
time_forget() {
  fresh
  local start
  start=$(now)
  (cd v && "$keyhold" forget --import 2 --yes kyber_small.pub < /dev/null > /dev/null 2> "$work/stderr") ||
    { cat "$work/stderr" >&2; fail "forget failed"; }
  since "$start" >> forget.times
}
time_copy() {
  fresh
  local start
  start=$(now)
  cp v/vault.khv copy.khv && sync
  since "$start" >> copy.times
  rm -f copy.khv
}

for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then time_forget; time_copy; else time_copy; time_forget; fi
done
fresh
(cd v && /usr/bin/time -f "%M" -o "$work/time.out" "$keyhold" forget --import 2 --yes kyber_small.pub \
  < /dev/null > /dev/null 2> /dev/null) || fail "forget failed under /usr/bin/time"
peak_kib=$(tail -1 "$work/time.out")

forget=$(median < forget.times)
copy=$(median < copy.times)
echo "forget of one small file from a ${vault_mib} MiB encrypted vault: ${forget} s; cp + sync: ${copy} s;" \
  "ratio $(ratio "$forget" "$copy") (goal <= 1.50); peak RSS ${peak_kib} KiB, key derivation ${memlimit} bytes"
echo "result rounds=$rounds vault_mib=$vault_mib forget_seconds=$forget copy_sync_seconds=$copy" \
  "forget_peak_kib=$peak_kib kdf_memlimit=$memlimit"
