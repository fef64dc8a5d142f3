#!/usr/bin/env bash
# Builds keyhold when needed, then runs it with your arguments in the
# current directory (where vault.khv lives). Build chatter goes to stderr.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$root/build/release"

"$root/scripts/ensure_deps.sh" build
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKEYHOLD_BUILD_TESTS=OFF -DKEYHOLD_BUILD_BENCH=OFF >&2
fi
cmake --build "$build" --target keyhold man >&2
exec "$build/keyhold" "$@"
