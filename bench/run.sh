#!/usr/bin/env bash
# Runs every benchmark of the project in one go and prints one table of
# ratios, each measured against its reference in this same run:
#   - computeCrc32 against zlib's crc32 on 4 KiB, 1 MiB and 64 MiB;
#   - list, index and extract on a vault of 8 MiB entries against one of
#     1 KiB entries, and extract against reading and writing the file alone;
#   - `keyhold add` against `tar -cf` plus `sync`;
#   - peak memory of `add` and `extract` of a 1 GiB file, and of `list` and
#     `extract` on a vault holding a 160 MiB run without a line feed, each
#     shown beside the size of the file or run (goal: under 64 MiB);
#   - `verify` against `cat`, `files` against `tar -tvf`, `audit` against
#     `files`, `restore` against `tar -xf` plus `sync`, and `merge` into an
#     empty vault against `restore` plus `add`;
#   - `add` into an encrypted vault against `add` into a plaintext one, and
#     `cat` of a sealed entry against libsodium alone opening it once;
#   - `forget` of one small file from a 512 MiB encrypted vault against `cp`
#     of the vault plus `sync`, and its peak memory.
# Usage: bench/run.sh [--quick]
#   --quick  few rounds and small inputs: checks that everything runs; its
#            figures mean nothing.
# KEYHOLD_BENCH_BUILD_DIR overrides the build directory (default build/bench).
# Figures are only worth recording on an otherwise idle machine.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
quick=0
case "${1:-}" in
  --quick) quick=1 ;;
  "") ;;
  *) echo "usage: bench/run.sh [--quick]" >&2; exit 2 ;;
esac

"$root/scripts/ensure_deps.sh" test

build="${KEYHOLD_BENCH_BUILD_DIR:-$root/build/bench}"
echo "== building (Release) in $build" >&2
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKEYHOLD_BUILD_TESTS=OFF -DKEYHOLD_BUILD_BENCH=ON >/dev/null
cmake --build "$build" -j 2 --target keyhold crc32_bench vault_read_bench open_stream_reference >&2

results="$(mktemp -d "${TMPDIR:-/var/tmp}/keyhold-bench-results-XXXXXX")"
trap 'rm -rf "$results"' EXIT

if [ $quick -eq 1 ]; then
  bench_args=(--benchmark_min_time=0.01)
  import_rounds=1
  export KEYHOLD_BENCH_FILES=4 KEYHOLD_BENCH_FILE_MIB=8
  export KEYHOLD_BENCH_BIG_MIB=32 KEYHOLD_BENCH_RUN_MIB=8
  export KEYHOLD_BENCH_VERIFY_MIB=32 KEYHOLD_BENCH_SMALL_FILES=500
  export KEYHOLD_BENCH_CAT_MIB=32 KEYHOLD_BENCH_CHAIN_IMPORTS=4 KEYHOLD_BENCH_CHAIN_MIB=1
  command_rounds=1
  encryption_rounds=1
  rewrite_rounds=1
  export KEYHOLD_BENCH_REWRITE_MIB=32
else
  bench_args=(--benchmark_repetitions=5 --benchmark_display_aggregates_only=true)
  import_rounds=3
  command_rounds=7
  encryption_rounds=5
  rewrite_rounds=5
fi

echo "== CRC-32 against zlib" >&2
"$build/bench/crc32_bench" --benchmark_filter='Keyhold|Zlib' "${bench_args[@]}" \
  --benchmark_out="$results/crc.json" --benchmark_out_format=json >&2
echo "== list, index and extract: 8 MiB entries against 1 KiB entries" >&2
"$build/bench/vault_read_bench" "${bench_args[@]}" \
  --benchmark_out="$results/read.json" --benchmark_out_format=json >&2
echo "== add against tar + sync" >&2
"$root/bench/import_bench.sh" "$build/keyhold" "$import_rounds" | tee "$results/import.txt" >&2
echo "== peak memory on a big file and on a long run without a line feed" >&2
"$root/bench/memory_bench.sh" "$build/keyhold" | tee "$results/memory.txt" >&2
echo "== verify against cat, files against tar -tvf" >&2
"$root/bench/commands_bench.sh" "$build/keyhold" "$command_rounds" | tee "$results/commands.txt" >&2
echo "== encrypted add against plaintext add, cat of a sealed entry against libsodium" >&2
"$root/bench/encryption_bench.sh" "$build/keyhold" "$build/bench/open_stream_reference" "$encryption_rounds" |
  tee "$results/encryption.txt" >&2
echo "== forget (a whole-vault rewrite) against cp + sync" >&2
"$root/bench/rewrite_bench.sh" "$build/keyhold" "$rewrite_rounds" | tee "$results/rewrite.txt" >&2

machine() {
  echo "- CPU: $(lscpu | sed -n 's/^Model name: *//p' | head -1), $(nproc) cores online"
  echo "- Memory: $(free -m | awk '/^Mem:/ { print $2 }') MiB"
  echo "- System: $( (. /etc/os-release && echo "$PRETTY_NAME") 2>/dev/null), kernel $(uname -r)"
  echo "- Compiler: $(c++ --version | head -1)"
  echo "- Scratch file system (${TMPDIR:-/var/tmp}): $(df -T "${TMPDIR:-/var/tmp}" | awk 'NR == 2 { print $2 " on " $1 }')"
  echo "- Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
}

echo
echo "Keyhold benchmarks, $(date '+%Y-%m-%d %H:%M %Z')$([ $quick -eq 1 ] && echo ' -- QUICK MODE, figures not meaningful')"
echo
machine
echo
python3 - "$results" <<'PY'
import json
import statistics
import sys

results = sys.argv[1]
SECONDS = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}


def runs(path):
    """Median over repetitions of each benchmark: seconds per iteration and bytes per second."""
    with open(path) as f:
        data = json.load(f)
    seen = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b.get("run_name", b["name"])
        entry = seen.setdefault(name, {"seconds": [], "bytes_per_second": []})
        entry["seconds"].append(b["real_time"] * SECONDS[b.get("time_unit", "ns")])
        if "bytes_per_second" in b:
            entry["bytes_per_second"].append(b["bytes_per_second"])
    return {name: {k: statistics.median(v) if v else None for k, v in e.items()} for name, e in seen.items()}


def duration(seconds):
    for unit, scale in (("s", 1.0), ("ms", 1e-3), ("µs", 1e-6)):
        if seconds >= scale:
            return f"{seconds / scale:.3g} {unit}"
    return f"{seconds / 1e-9:.3g} ns"


def rate(bytes_per_second):
    return f"{bytes_per_second / 1e9:.2f} GB/s"


rows = []


def row(measure, ours, reference, ratio, goal, met):
    rows.append((measure, ours, reference, ratio, goal, "—" if met is None else ("yes" if met else "NO")))


crc = runs(f"{results}/crc.json")
for size, label in ((4096, "4 KiB"), (1 << 20, "1 MiB"), (64 << 20, "64 MiB")):
    ours = crc[f"BM_KeyholdCrc32/{size}"]["bytes_per_second"]
    zlib = crc[f"BM_ZlibCrc32/{size}"]["bytes_per_second"]
    r = ours / zlib
    row(f"CRC-32 throughput, {label} (zlib crc32 as reference)", rate(ours), rate(zlib), f"{r:.2f}", "≥ 1.00", r >= 1.0)

read = runs(f"{results}/read.json")
for bench, label in (("BM_List", "`list`"), ("BM_Index", "index (loadVaultIndex)")):
    big, small = read[f"{bench}/1"]["seconds"], read[f"{bench}/0"]["seconds"]
    r = big / small
    row(f"{label}, 64 × 8 MiB entries vs 64 × 1 KiB entries", duration(big), duration(small), f"{r:.2f}", "≤ 1.50", r <= 1.5)
big, small = read["BM_ExtractLast/1"]["seconds"], read["BM_ExtractLast/0"]["seconds"]
row("`extract` of the last entry, 8 MiB vault vs 1 KiB vault", duration(big), duration(small), f"{big / small:.0f}",
    "grows with the entry only", None)
copy = read["BM_ReadWriteReference/1"]["seconds"]
r = big / copy
row("`extract` of an 8 MiB entry vs read + write + fsync of the 8 MiB file", duration(big), duration(copy), f"{r:.2f}",
    "≤ 1.50 (about the copy)", r <= 1.5)

def result_fields(path):
    """The key=value pairs of the script's last `result` line."""
    fields = {}
    with open(path) as f:
        for line in f:
            if line.startswith("result "):
                fields = dict(item.split("=", 1) for item in line.split()[1:])
    return fields


fields = result_fields(f"{results}/import.txt")
add, tar = float(fields["add_seconds"]), float(fields["tar_sync_seconds"])
r = add / tar if tar > 0 else float("inf")
rounds = int(fields["rounds"])
what = f"{fields['files']} × {fields['file_mib']} MiB, {rounds} round{'s' if rounds != 1 else ''}"
row(f"`add` vs `tar -cf` + `sync` ({what})", duration(add), duration(tar), f"{r:.2f}", "≤ 1.30", r <= 1.3)


def size(mib):
    return f"{mib // 1024} GiB" if mib % 1024 == 0 else f"{mib} MiB"


memory = result_fields(f"{results}/memory.txt")
big, run = int(memory["big_mib"]), int(memory["run_mib"])
for key, label, reference in (
        ("add_peak_kib", f"`add` peak RSS, one {size(big)} file (file size as reference)", big),
        ("extract_peak_kib", f"`extract` peak RSS, that {size(big)} entry (entry size as reference)", big),
        ("list_run_peak_kib", f"`list` peak RSS, vault with a run of {size(run)} without a line feed", run),
        ("extract_run_peak_kib", f"`extract NAME` peak RSS, after that run of {size(run)}", run)):
    peak = int(memory[key])
    row(label, f"{peak / 1024:.1f} MiB", size(reference), f"{peak / 1024 / reference:.3f}", "< 64 MiB",
        peak < 64 * 1024)
entries = int(memory["entries"])
for key, label in (("many_list_peak_kib", f"`list` peak RSS, one import of {entries} entries"),
                   ("many_files_peak_kib", f"`files --json` peak RSS, one import of {entries} entries"),
                   ("many_verify_peak_kib", f"`verify` peak RSS, one import of {entries} entries"),
                   ("many_columns_peak_kib", f"`files` peak RSS, one import of {entries} entries"),
                   ("many_add_peak_kib", f"`add` of one file peak RSS, into one import of {entries} entries")):
    peak = int(memory[key])
    row(label, f"{peak / 1024:.1f} MiB", f"{entries} entries", "-", "< 64 MiB", peak < 64 * 1024)

commands = result_fields(f"{results}/commands.txt")
verify, cat = float(commands["verify_seconds"]), float(commands["cat_seconds"])
r = verify / cat if cat > 0 else float("inf")
row(f"`verify` vs `cat vault.khv > /dev/null`, warm {size(int(commands['verify_mib']))} vault", duration(verify),
    duration(cat), f"{r:.2f}", "≤ 1.25", r <= 1.25)
files, tar = float(commands["files_seconds"]), float(commands["tar_seconds"])
r = files / tar if tar > 0 else float("inf")
row(f"`files` vs `tar -tvf`, {int(commands['small_files']):,} small files", duration(files), duration(tar), f"{r:.2f}",
    "≤ 1.00", r <= 1.0)
if commands.get("audit_seconds", "none") != "none":
    audit, listed = float(commands["audit_seconds"]), float(commands["audit_files_seconds"])
    r = audit / listed if listed > 0 else float("inf")
    row(f"`audit` vs `files`, {int(commands['small_files']):,} small files", duration(audit), duration(listed),
        f"{r:.2f}", "≤ 1.50", r <= 1.5)
else:
    row("`audit` vs `files`", "not in this keyhold", "—", "—", "≤ 1.50", None)
restore, untar = float(commands["restore_seconds"]), float(commands["untar_sync_seconds"])
r = restore / untar if untar > 0 else float("inf")
row(f"`restore` vs `tar -xf` + `sync`, {int(commands['small_files']):,} small files", duration(restore),
    duration(untar), f"{r:.2f}", "≤ 2.00", r <= 2.0)
if commands.get("merge_seconds", "none") != "none":
    merge, restore_add = float(commands["merge_seconds"]), float(commands["restore_add_seconds"])
    r = merge / restore_add if restore_add > 0 else float("inf")
    row(f"`merge` into an empty vault vs `restore` + `add`, {int(commands['small_files']):,} small files",
        duration(merge), duration(restore_add), f"{r:.2f}", "≤ 2.00", r <= 2.0)
else:
    row("`merge` vs `restore` + `add`", "not in this keyhold", "—", "—", "≤ 2.00", None)

encryption = result_fields(f"{results}/encryption.txt")
rounds = int(encryption["rounds"])
median_of = f"median of {rounds} rounds" if rounds != 1 else "1 round"
enc, plain = float(encryption["enc_add_seconds"]), float(encryption["plain_add_seconds"])
r = enc / plain if plain > 0 else float("inf")
row(f"`add` into an encrypted vault vs into a plaintext vault ({encryption['files']} × {encryption['file_mib']} MiB, "
    f"{median_of})", duration(enc), duration(plain), f"{r:.2f}", "≤ 1.50", r <= 1.5)
cat, reference = float(encryption["cat_seconds"]), float(encryption["reference_seconds"])
r = cat / reference if reference > 0 else float("inf")
row(f"`cat` of a {size(int(encryption['cat_mib']))} sealed entry vs libsodium opening it once (whole processes, "
    f"{median_of})", duration(cat), duration(reference), f"{r:.2f}", "≤ 2.50", r <= 2.5)
passwd = float(encryption["passwd_seconds"])
r = passwd / reference if reference > 0 else float("inf")
row(f"`passwd` of a {size(int(encryption['cat_mib']))} encrypted vault vs libsodium opening it once ({median_of})",
    duration(passwd), duration(reference), f"{r:.2f}", "≤ 3.00", r <= 3.0)
# passwd derives the current passphrase's key and the new one's side by
# side (64 MiB each): what it holds beyond those two.
peak = int(encryption["passwd_peak_kib"])
row("`passwd` peak RSS beyond its two key derivations (64 MiB each, side by side)", f"{(peak / 1024) - 128:.1f} MiB",
    "128 MiB (derivations)", "-", "< 64 MiB", peak / 1024 - 128 < 64)
long_cat, alone_cat = float(encryption["long_cat_seconds"]), float(encryption["alone_cat_seconds"])
r = long_cat / alone_cat if alone_cat > 0 else float("inf")
row(f"`cat --import last` of the newest key behind {encryption['chain_imports']} imports of "
    f"{encryption['chain_mib']} MiB vs in a vault of that import alone ({median_of})", duration(long_cat),
    duration(alone_cat), f"{r:.2f}", "≤ 1.50", r <= 1.5)
authenticate, plain_verify = float(encryption["authenticate_seconds"]), float(encryption["verify_seconds"])
r = authenticate / plain_verify if plain_verify > 0 else float("inf")
row(f"`verify --authenticate` vs `verify`, the same encrypted vault ({median_of})", duration(authenticate),
    duration(plain_verify), f"{r:.2f}", "—", None)

rewrite = result_fields(f"{results}/rewrite.txt")
forget, copy = float(rewrite["forget_seconds"]), float(rewrite["copy_sync_seconds"])
r = forget / copy if copy > 0 else float("inf")
row(f"`forget` of one small file, {size(int(rewrite['vault_mib']))} encrypted vault, vs `cp` + `sync` of it",
    duration(forget), duration(copy), f"{r:.2f}", "≤ 1.50", r <= 1.5)
peak, kdf = int(rewrite["forget_peak_kib"]), int(rewrite["kdf_memlimit"]) // 1024
row("`forget` peak RSS beyond the key derivation's memory", f"{(peak - kdf) / 1024:.1f} MiB",
    f"{kdf / 1024:.0f} MiB (derivation)", "-", "< 64 MiB", peak - kdf < 64 * 1024)

header = ("measure", "keyhold", "reference", "ratio", "goal", "met?")
widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
for r in [header, tuple("-" * w for w in widths)] + rows:
    print("| " + " | ".join(str(c).ljust(w) for c, w in zip(r, widths)) + " |")
judged = [r for r in rows if r[5] != "—"]
print(f"\nGoals met: {sum(r[5] == 'yes' for r in judged)} of {len(judged)}.")
print("CRC-32 and vault reading: median real time (or throughput) over the repetitions;"
      " `add`: times summed over the rounds; `verify`, `files`, encrypted `add` and `cat`: median of alternating rounds; peak RSS: maximum resident set of one run, from /usr/bin/time.")
PY
