#!/usr/bin/env bash
# Builds keyhold when needed, then runs it with your arguments in the
# current directory (where vault.khv lives). Build output goes to stderr and
# only when there is something to build; errors always show. The build uses
# at most one job per core.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="$root/build/release"
jobs="$(nproc 2>/dev/null || echo 1)"

"$root/scripts/ensure_deps.sh" build
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKEYHOLD_BUILD_TESTS=OFF -DKEYHOLD_BUILD_BENCH=OFF >&2
fi
# Everything `cmake --install build/release` installs: the binary, its
# manual page, the changelog.
cmake --build "$build" -j "$jobs" 2>&1 | sed '/^ninja: no work to do\.$/d' >&2
exec "$build/keyhold" "$@"
