#!/usr/bin/env bash
# What encryption costs, against references measured in the same run:
#   - `keyhold add` of 32 files of 16 MiB into an encrypted vault (made
#     afresh by `init --encrypt` each round; the add alone is timed, its key
#     derivation included) against the same add into a plaintext vault
#     (made afresh each round too); goal: at most 1.5 times as long;
#   - `keyhold cat` of one sealed entry of 512 MiB (to /dev/null, warm vault)
#     against open_stream_reference, which finds the same entry, derives the
#     key the same way and opens the stream once with libsodium alone; both
#     timed as whole processes; goal: at most 2.5 times as long (cat
#     authenticates the entry in full before writing, then opens it again);
#   - `keyhold cat` of the newest small key in an encrypted vault whose 40
#     earlier imports hold 8 MiB each, against the same cat in a vault that
#     holds only that import; goal: at most 1.5 times as long (checking an
#     import reads the other imports' header lines only);
#   - `keyhold passwd` of that vault (every byte opened, sealed again under a
#     new key and written anew) against the same reference; goal: at most 3
#     times as long, and its peak memory under 64 MiB beyond its key
#     derivations (the current passphrase's and the new one's, 64 MiB each,
#     run side by side);
#   - `keyhold verify --authenticate` against `keyhold verify` of that vault
#     (no goal: it opens every sealed file besides checking its CRC-32).
# The two commands of each pair alternate, and which goes first alternates
# too, so a disturbance hits both alike; each figure is the median of the
# rounds. The passphrase comes from a file (KEYHOLD_PASSPHRASE_FILE).
# The last line repeats the figures as key=value pairs for bench/run.sh.
# Usage: bench/encryption_bench.sh [KEYHOLD_BINARY] [REFERENCE_BINARY] [ROUNDS]
# KEYHOLD_BENCH_FILES and KEYHOLD_BENCH_FILE_MIB change the added directory,
# KEYHOLD_BENCH_CAT_MIB the sealed entry's size, KEYHOLD_BENCH_CHAIN_IMPORTS
# and KEYHOLD_BENCH_CHAIN_MIB the earlier imports. Scratch files (about three
# times the larger of the two) go to $TMPDIR (default /var/tmp) and are
# removed however the script ends.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
keyhold="$(realpath "${1:-$root/build/bench/keyhold}")"
reference="$(realpath "${2:-$root/build/bench/bench/open_stream_reference}")"
rounds="${3:-5}"
files="${KEYHOLD_BENCH_FILES:-32}"
file_mib="${KEYHOLD_BENCH_FILE_MIB:-16}"
cat_mib="${KEYHOLD_BENCH_CAT_MIB:-512}"
chain_imports="${KEYHOLD_BENCH_CHAIN_IMPORTS:-40}"
chain_mib="${KEYHOLD_BENCH_CHAIN_MIB:-8}"

work="$(mktemp -d "${TMPDIR:-/var/tmp}/keyhold-encryption-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
cd "$work"

fail() { echo "encryption_bench: $*" >&2; exit 1; }

printf 'bench passphrase\n' > passphrase
export KEYHOLD_PASSPHRASE_FILE="$work/passphrase"
# This machine's records of the bench's vaults stay in the scratch directory.
export XDG_STATE_HOME="$work/state"

# Seconds of one run of a command in directory $1, no input, output thrown
# away; a failing command stops the benchmark with its error output.
seconds() {
  local dir="$1" start end status=0
  shift
  start=$(date +%s%N)
  (cd "$dir" && "$@" < /dev/null > /dev/null 2> "$work/stderr") || status=$?
  end=$(date +%s%N)
  [ $status -eq 0 ] || { cat "$work/stderr" >&2; fail "failed with status $status: $*"; }
  awk -v ns=$((end - start)) 'BEGIN { printf "%.6f\n", ns / 1e9 }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "inf" }'; }

# --- add: encrypted vault against plaintext vault ----------------------------
mkdir keys
for i in $(seq -w 1 "$files"); do
  # Named so inference settles every file and no question is asked.
  head -c $((file_mib << 20)) /dev/urandom > "keys/kyber_$i.pub"
done
sync

# Each kind in a directory of its own: a path once seen encrypted refuses a
# plaintext vault. The plaintext add runs without the passphrase variable,
# which would make it refuse a plaintext vault too.
add_into() {  # encrypted|plain: a fresh vault of that kind, then the timed add
  rm -rf "v_$1" && mkdir "v_$1"
  if [ "$1" = encrypted ]; then
    (cd "v_$1" && "$keyhold" init --encrypt < /dev/null > /dev/null) || fail "init --encrypt failed"
    sync
    seconds "v_$1" "$keyhold" add ../keys
  else
    (cd "v_$1" && "$keyhold" init < /dev/null > /dev/null) || fail "init failed"
    sync
    seconds "v_$1" env -u KEYHOLD_PASSPHRASE_FILE "$keyhold" add ../keys
  fi
}

: > enc_add.times; : > plain_add.times
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    t_enc=$(add_into encrypted); t_plain=$(add_into plain)
  else
    t_plain=$(add_into plain); t_enc=$(add_into encrypted)
  fi
  echo "$t_enc" >> enc_add.times; echo "$t_plain" >> plain_add.times
  printf 'round %d: add into encrypted vault %6.3f s   into plaintext vault %6.3f s   ratio %s\n' \
    "$round" "$t_enc" "$t_plain" "$(ratio "$t_enc" "$t_plain")"
done
rm -rf v_encrypted v_plain keys
enc_add_s=$(median < enc_add.times)
plain_add_s=$(median < plain_add.times)
printf 'add encrypted vs plaintext: %s (goal <= 1.50)\n' "$(ratio "$enc_add_s" "$plain_add_s")"

# --- cat of one sealed entry against libsodium opening it once ---------------
mkdir big c
head -c $((cat_mib << 20)) /dev/urandom > big/kyber_big.pub
(cd c && "$keyhold" init --encrypt < /dev/null > /dev/null && "$keyhold" add ../big < /dev/null > /dev/null) ||
  fail "making the encrypted vault failed"
# Both must read the same bytes back before either is timed.
(cd c && "$keyhold" cat kyber_big.pub < /dev/null) | cmp -s - big/kyber_big.pub ||
  fail "keyhold cat did not give back the stored file"
(cd c && "$reference" kyber_big.pub < /dev/null 2> "$work/stderr") ||
  { cat "$work/stderr" >&2; fail "open_stream_reference failed"; }
grep -q "plain_bytes=$((cat_mib << 20))\$" "$work/stderr" || fail "open_stream_reference opened another size"
rm -rf big
cat c/vault.khv > /dev/null

: > cat.times; : > reference.times; : > open_only.times
time_cat() { seconds c "$keyhold" cat kyber_big.pub >> cat.times; }
time_reference() {
  seconds c "$reference" kyber_big.pub >> reference.times
  sed -n 's/.*open_seconds=\([0-9.]*\).*/\1/p' "$work/stderr" >> open_only.times
}
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then time_cat; time_reference; else time_reference; time_cat; fi
done
cat_s=$(median < cat.times)
reference_s=$(median < reference.times)
open_only_s=$(median < open_only.times)
printf 'cat %s s, libsodium reference %s s (of which opening the stream %s s): %s (goal <= 2.50)\n' \
  "$cat_s" "$reference_s" "$open_only_s" "$(ratio "$cat_s" "$reference_s")"

# --- passwd of that vault against the same reference --------------------------
# Each round changes the passphrase back and forth; the vault is written
# anew every time (every byte opened, sealed again, written and synced).
printf 'second bench passphrase\n' > passphrase2
: > passwd.times
from=passphrase; to=passphrase2
for round in $(seq 1 "$rounds"); do
  sync
  KEYHOLD_PASSPHRASE_FILE="$work/$from" KEYHOLD_NEW_PASSPHRASE_FILE="$work/$to" \
    seconds c "$keyhold" passwd >> passwd.times
  swap=$from; from=$to; to=$swap
done
passwd_s=$(median < passwd.times)
printf 'passwd of a %d MiB vault %s s, libsodium reference opening it once %s s: %s (goal <= 3.00)\n' \
  "$cat_mib" "$passwd_s" "$reference_s" "$(ratio "$passwd_s" "$reference_s")"
(cd c && KEYHOLD_PASSPHRASE_FILE="$work/$from" KEYHOLD_NEW_PASSPHRASE_FILE="$work/$to" \
  /usr/bin/time -f "%M" -o "$work/time.out" "$keyhold" passwd < /dev/null > /dev/null 2> "$work/stderr") ||
  { cat "$work/stderr" >&2; fail "passwd failed"; }
passwd_peak_kib=$(tail -1 "$work/time.out")
printf 'passwd peak RSS %d KiB\n' "$passwd_peak_kib"

rm -rf c

# --- cat of the newest key behind many imports, against a vault of that import alone
mkdir newest long alone
head -c 1184 /dev/urandom > newest/kyber_newest.pub
(cd long && "$keyhold" init --encrypt < /dev/null > /dev/null) || fail "init --encrypt failed"
for i in $(seq -w 1 "$chain_imports"); do
  mkdir "bulk$i" && head -c $((chain_mib << 20)) /dev/urandom > "bulk$i/kyber_bulk.pub"
  (cd long && "$keyhold" add "../bulk$i" < /dev/null > /dev/null) || fail "add of an earlier import failed"
  rm -rf "bulk$i"
done
(cd long && "$keyhold" add ../newest < /dev/null > /dev/null) || fail "add of the newest import failed"
(cd alone && "$keyhold" init --encrypt < /dev/null > /dev/null && "$keyhold" add ../newest < /dev/null > /dev/null) ||
  fail "making the one-import vault failed"
for v in long alone; do
  (cd $v && "$keyhold" cat kyber_newest.pub --import last < /dev/null) | cmp -s - newest/kyber_newest.pub ||
    fail "keyhold cat did not give back the newest key from $v"
done
cat long/vault.khv alone/vault.khv > /dev/null
: > long_cat.times; : > alone_cat.times
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    seconds long "$keyhold" cat kyber_newest.pub --import last >> long_cat.times
    seconds alone "$keyhold" cat kyber_newest.pub --import last >> alone_cat.times
  else
    seconds alone "$keyhold" cat kyber_newest.pub --import last >> alone_cat.times
    seconds long "$keyhold" cat kyber_newest.pub --import last >> long_cat.times
  fi
done
long_cat_s=$(median < long_cat.times)
alone_cat_s=$(median < alone_cat.times)
printf 'cat of the newest key behind %d imports of %d MiB %s s, in a vault of that import alone %s s: %s (goal <= 1.50)\n' \
  "$chain_imports" "$chain_mib" "$long_cat_s" "$alone_cat_s" "$(ratio "$long_cat_s" "$alone_cat_s")"

# --- verify --authenticate against verify, on the same vault
: > authenticate.times; : > verify.times
for round in $(seq 1 "$rounds"); do
  if [ $((round % 2)) -eq 1 ]; then
    seconds long "$keyhold" verify --authenticate >> authenticate.times
    seconds long "$keyhold" verify >> verify.times
  else
    seconds long "$keyhold" verify >> verify.times
    seconds long "$keyhold" verify --authenticate >> authenticate.times
  fi
done
authenticate_s=$(median < authenticate.times)
verify_s=$(median < verify.times)
printf 'verify --authenticate %s s, verify %s s: %s\n' "$authenticate_s" "$verify_s" "$(ratio "$authenticate_s" "$verify_s")"

printf 'result passwd_seconds=%s passwd_peak_kib=%s enc_add_seconds=%s plain_add_seconds=%s cat_seconds=%s reference_seconds=%s open_only_seconds=%s files=%d file_mib=%d cat_mib=%d long_cat_seconds=%s alone_cat_seconds=%s chain_imports=%d chain_mib=%d authenticate_seconds=%s verify_seconds=%s rounds=%d\n' \
  "$passwd_s" "$passwd_peak_kib" "$enc_add_s" "$plain_add_s" "$cat_s" "$reference_s" "$open_only_s" "$files" "$file_mib" "$cat_mib" \
  "$long_cat_s" "$alone_cat_s" "$chain_imports" "$chain_mib" "$authenticate_s" "$verify_s" "$rounds"
