#!/usr/bin/env bash
# Rebuilds the committed seed corpus under fuzz/corpus/ from real imports:
# the plain keyhold binary adds directories of binary keys, marker-like text,
# empty files and 32-byte secrets in scratch directories, and the vaults it
# writes (whole, cut short, and with CRLF line ends) become the vault seeds.
# The text seeds are the names, directories, sizes and answers of the same
# imports, and catalogue texts with their placeholders.
# Usage: fuzz/make_corpus.sh   (replaces fuzz/corpus/*)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/fuzzseed"
"$root/scripts/ensure_deps.sh" test  # the key seeds need ssh-keygen, openssl and gpg
cmake -S "$root" -B "$build" -G Ninja -DKEYHOLD_BUILD_TESTS=OFF -DKEYHOLD_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target keyhold >/dev/null
keyhold="$build/keyhold"

scratch="$(mktemp -d /tmp/keyhold-corpus-XXXXXX)"
trap 'rm -rf "$scratch"' EXIT
corpus="$root/fuzz/corpus"
rm -rf "$corpus"
mkdir -p "$corpus/fuzz_vault_reader" "$corpus/fuzz_vault_commands" "$corpus/fuzz_text" "$corpus/fuzz_key_content"

# Deterministic pseudo-random bytes: count, seed.
bytes() { perl -e 'srand($ARGV[1]); print map { chr(int(rand(256))) } 1..$ARGV[0]' "$1" "$2"; }

# import NAME ANSWERS DIR...: runs `keyhold add` on each DIR (relative to the
# case's own scratch folder, prepared by the caller) with ANSWERS on standard
# input, then stores the vault as seed NAME.
case_dir() { rm -rf "$scratch/case"; mkdir -p "$scratch/case"; cd "$scratch/case"; }
import() {
  local name="$1" answers="$2"; shift 2
  for dir in "$@"; do printf '%b' "$answers" | "$keyhold" add "$dir" >/dev/null 2>&1; done
  seed "$name" < vault.khv
}
seed() {  # NAME < bytes: one vault seed for both vault targets
  tee "$corpus/fuzz_vault_reader/$1" > "$corpus/fuzz_vault_commands/$1"
}

# Binary key material with the sizes the SMART rules know.
case_dir
mkdir -p orvane/keys
bytes 2400 1 > orvane/keys/client_kyber.prv
bytes 1184 2 > orvane/keys/client_kyber.pub
bytes 32 3 > orvane/keys/client_shared_secret.bin
bytes 32 4 > orvane/keys/symmetric.key
import binary-keys.khv '' orvane/keys
head -c 2000 vault.khv | seed binary-keys-cut.khv
# A killed import with the next one appended straight after its last bytes,
# as older writers left it.
{ head -c 2000 vault.khv; cat vault.khv; } > "$corpus/fuzz_vault_reader/torn-glued.khv"

# A first copy whose checksum holds but whose end marker does not follow
# exactly (no line feed before it), then an exact copy in a later import:
# extract must pass over the first.
printf '#ENTRY_BEGIN\ndatetime=2026-01-01 00:00:00\norigin=one\nfile=empty.txt\nsize=3\ncrc32=352441C2\n#DATA_BEGIN\nabc#DATA_END\n#ENTRY_END\n\n#ENTRY_BEGIN\ndatetime=2026-01-02 00:00:00\norigin=two\nfile=empty.txt\nsize=3\ncrc32=AB40D461\n#DATA_BEGIN\nabd\n#DATA_END\n#ENTRY_END\n\n' \
  > "$corpus/fuzz_vault_commands/inexact-first-copy.khv"

# Stored text that looks like the vault's own lines.
case_dir
mkdir tamberly
printf '#ENTRY_END\n\n#ENTRY_BEGIN\ndatetime=2026-01-01 00:00:00\norigin=evil\nfile=x\nsize=99999\n#DATA_BEGIN\n#DATA_END\n' \
  > tamberly/markers.txt
printf 'file=../escape\nsize=3\ncrc32=0\n#DATA_BEGIN\nabc\n#DATA_END\n' > tamberly/fake-entry.prv
import marker-text.khv 'marker text\n' tamberly
sed 's/$/\r/' vault.khv | seed marker-text-crlf.khv

# Empty files, a 32-byte .bin answered both ways, a described file, two imports.
case_dir
mkdir -p pellisor/a pellisor/b empty-dir
: > pellisor/a/empty.txt
bytes 32 5 > pellisor/b/secret.bin
import two-imports.khv '\n1\n' pellisor/a pellisor/b
import two-imports-described.khv '2\nmy key | with bar\n' pellisor/b empty-dir
: | seed empty.khv

# Text seeds: name NUL directory NUL size NUL answers (see fuzz_text.cpp);
# the last byte also picks the language for the catalogue lookup.
text() {
  local name="$1" first=1; shift
  for field in "$@"; do
    [ "$first" = 1 ] || printf '\0'
    first=0
    printf '%s' "$field"
  done > "$corpus/fuzz_text/$name"
}
text kyber-private client_kyber.prv orvane/keys 2400
text dilithium-public Server.Dilithium.PUB 'D:\Out\PELLISOR' 2592
text shared-secret-bin secret.bin pellisor/b 32 $'1\n'
text described empty.txt pellisor/a 0 $'my key | with bar\n'
text markers markers.txt tamberly 112 $'\n'
text format-two 'File {0} ({1} bytes) looks like Dilithium PRIVATE KEY. Confirm?' sig.key 4896
text format-one $'File not found in vault:\n{0}' client_kyber.prv $'\x02'
text catalogue-key MSG_VAULT_EMPTY $'\x01'
# Key seeds: one file of each form recognition reads, made by the real tools
# (small keys, so the seeds stay small), and an age identity written here.
keys="$corpus/fuzz_key_content"
(
  cd "$scratch" && rm -rf keys gnupg && mkdir keys gnupg && chmod 700 gnupg
  ssh-keygen -q -t ed25519 -N '' -C seed -f keys/id_ed25519
  ssh-keygen -q -t ecdsa -b 256 -N 'seed' -C seed -f keys/id_ecdsa
  ssh-keygen -q -t rsa -b 1024 -N '' -C seed -f keys/id_rsa
  ssh-keygen -q -s keys/id_ed25519 -I seed -n seed keys/id_ecdsa.pub
  ssh-keygen -e -f keys/id_ed25519.pub > "$keys/ssh2-public"
  cp keys/id_ed25519 "$keys/openssh-private"
  cp keys/id_ecdsa "$keys/openssh-private-sealed"
  cp keys/id_rsa.pub "$keys/openssh-rsa-line"
  cp keys/id_ecdsa-cert.pub "$keys/openssh-certificate"
  openssl genpkey -algorithm ed25519 -out "$keys/pkcs8.pem"
  openssl ecparam -name prime256v1 -genkey -out "$keys/sec1-with-parameters.pem"
  openssl pkey -in "$keys/sec1-with-parameters.pem" -pubout -out "$keys/spki.pem"
  openssl genrsa -traditional -out "$keys/pkcs1.pem" 1024
  openssl pkcs8 -topk8 -in "$keys/pkcs8.pem" -passout pass:seed -outform DER -out "$keys/encrypted-pkcs8.der"
  openssl req -x509 -new -key "$keys/pkcs8.pem" -subj /CN=seed -days 1 -outform DER -out "$keys/certificate.der"
  export GNUPGHOME="$scratch/gnupg"
  gpg --batch --quiet --passphrase '' --quick-generate-key 'Seed <seed@keyhold.invalid>' ed25519 default never
  gpg --batch --armor --output "$keys/pgp-public.asc" --export
  gpg --batch --output "$keys/pgp-public.gpg" --export
  gpg --batch --pinentry-mode loopback --passphrase '' --output "$keys/pgp-secret.gpg" --export-secret-keys
  gpgconf --kill all
  openssl req -x509 -new -key "$keys/pkcs8.pem" -subj /CN=seed -days 1 -out keys/certificate.pem
  openssl pkcs12 -export -inkey "$keys/pkcs8.pem" -in keys/certificate.pem -passout pass: -out "$keys/pkcs12-empty.p12"
  openssl pkcs12 -export -inkey "$keys/pkcs8.pem" -in keys/certificate.pem -passout pass:seed \
    -out "$keys/pkcs12-locked.p12"
  if command -v keytool; then
    keytool -genkeypair -alias seed -keyalg EC -groupname secp256r1 -dname CN=seed -validity 1 -storetype JKS \
      -storepass seedseed -keypass seedseed -keystore "$keys/java-keystore.jks"
  fi
  printf 'PuTTY-User-Key-File-3: ssh-ed25519\nEncryption: none\nComment: seed\nPublic-Lines: 2\n%s\n' \
    "$(cut -d' ' -f2 keys/id_ed25519.pub | fold -w 64)" > "$keys/putty.ppk"
  printf 'Private-Lines: 1\nAAAAIDEx\nPrivate-MAC: 00\n' >> "$keys/putty.ppk"
  # An RFC 4716 key of 1184 bytes, the size the SMART rules give to ML-KEM public keys.
  ssh-keygen -e -f keys/id_ed25519.pub |
    perl -e '$s = join("", <STDIN>); $s =~ s/^Comment:.*\n//m; $pad = 1184 - length($s) - 12;
             $s =~ s/\n/"\nComment: \"" . ("c" x $pad) . "\"\n"/e; print $s' > "$keys/ssh2-public-1184"
  printf '# public key: %s\n%s\n' age1qqqsyqcyq5rqwzqfpg9scrgwpugpzysnzs23v9ccrydpk8qarc0savhh7m \
    AGE-SECRET-KEY-1V3JKVEMGD94XKMRDDEHHQUTJWD682ANH0PUH57MU04L8LQYPS2PSGQPNYW > "$keys/age-identity"
) >/dev/null 2>&1
ls -l "$corpus"/*
