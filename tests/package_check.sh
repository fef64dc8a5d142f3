#!/usr/bin/env bash
# The Debian package as a packager makes it: built twice from one source
# tree, with SOURCE_DATE_EPOCH set, into two build trees at different paths
# under a different umask, locale and time zone.
#
#   package_check.sh build   SOURCE WORK   both trees, each with its .deb
#   package_check.sh reproducible SOURCE WORK  the two binaries and .debs match
#   package_check.sh contents SOURCE WORK   lintian is clean; the .deb and
#                                          `cmake --install` hold what a
#                                          user needs
#
# CMAKE, CPACK and CXX name the tools (default: the ones on the PATH).
set -euo pipefail
mode=$1 src=$2 work=$3
cmake=${CMAKE:-cmake} cpack=${CPACK:-cpack}
trees=("$work/one/build" "$work/second tree/deeper/build")
version=$(sed -n 's/^project(keyhold VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
deb=keyhold_${version}_$(dpkg --print-architecture).deb

fail() {
  echo "package_check: $*" >&2
  exit 1
}

build_tree() {  # tree
  "$cmake" -S "$src" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEYHOLD_BUILD_TESTS=OFF \
    -DKEYHOLD_BUILD_BENCH=OFF ${CXX:+-DCMAKE_CXX_COMPILER="$CXX"} >/dev/null
  "$cmake" --build "$1" -j2 >/dev/null
  (cd "$1" && "$cpack" -G DEB >/dev/null)
}

case $mode in
build)
  rm -rf "$work"
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null) || SOURCE_DATE_EPOCH=1765584000
  export SOURCE_DATE_EPOCH
  echo "$SOURCE_DATE_EPOCH" >"$work.epoch"
  (umask 022 && LC_ALL=C TZ=UTC build_tree "${trees[0]}")
  (umask 002 && LC_ALL=C.UTF-8 TZ=Pacific/Auckland build_tree "${trees[1]}")
  ;;

reproducible)
  status=0
  for file in keyhold docs/keyhold.1.gz "$deb"; do
    cmp "${trees[0]}/$file" "${trees[1]}/$file" || status=1
  done
  if ((status)); then
    # Name the files inside the packages that differ.
    rm -rf "$work/unpacked0" "$work/unpacked1"
    for t in 0 1; do dpkg-deb -R "${trees[t]}/$deb" "$work/unpacked$t"; done
    diff -r "$work/unpacked0" "$work/unpacked1" >&2 || true
    fail "two builds of one source differ"
  fi
  # The banner's build date is SOURCE_DATE_EPOCH's moment, in UTC.
  epoch=$(cat "$work.epoch")
  want=$(LC_ALL=C date -u -d "@$epoch" '+Build: %b %e %Y %H:%M:%S')
  got=$("${trees[0]}/keyhold" --version | sed -n 3p)
  [ "$got" = "$want" ] || fail "banner says '$got', not '$want'"
  echo "identical: keyhold, keyhold.1.gz, $deb ($got)"
  ;;

contents)
  tree=${trees[0]}
  lint=$(lintian --pedantic --display-info "$tree/$deb" 2>&1) || true
  echo "$lint"
  if grep -E '^(E|W):' <<<"$lint" >/dev/null; then fail "lintian reports errors or warnings"; fi

  check_files() {  # prefix, where zsh looks under it
    local root=$1
    for f in bin/keyhold share/man/man1/keyhold.1.gz share/bash-completion/completions/keyhold \
      "share/zsh/$2/_keyhold" share/fish/vendor_completions.d/keyhold.fish \
      share/doc/keyhold/copyright share/doc/keyhold/changelog.gz; do
      [ -f "$root/$f" ] || fail "$root/$f is missing"
    done
    "$root/bin/keyhold" --version | grep -q "^Keyhold v$version " || fail "$root/bin/keyhold --version"
    gzip -t "$root/share/man/man1/keyhold.1.gz" || fail "the manual page is not gzip"
    zcat "$root/share/doc/keyhold/changelog.gz" | head -1 | grep -q "^keyhold ($version) " ||
      fail "the changelog's newest entry is not $version"
    head -1 "$root/share/doc/keyhold/copyright" |
      grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "the copyright file is not in the machine-readable format"
    grep -qx 'License: Apache-2.0' "$root/share/doc/keyhold/copyright" || fail "no Apache-2.0 licence"
  }

  root=$work/root
  rm -rf "$root"
  dpkg -x "$tree/$deb" "$root"
  check_files "$root/usr" vendor-completions
  binary=$root/usr/bin/keyhold
  # Stripped, and hardened: PIE, stack protector, checked libc calls,
  # read-only relocations bound at start.
  sections=$(readelf -SW "$binary")
  ! grep -qE '\.(symtab|debug_[a-z]+|comment) ' <<<"$sections" || fail "the packaged binary is not stripped"
  readelf -hW "$binary" | grep -q 'Type: *DYN' || fail "not a position-independent executable"
  readelf -lW "$binary" | grep -q GNU_RELRO || fail "no RELRO"
  readelf -dW "$binary" | grep -qE 'BIND_NOW|FLAGS_1.* NOW' || fail "not bound at start (BIND_NOW)"
  symbols=$(readelf --dyn-syms -W "$binary")
  grep -q __stack_chk_fail <<<"$symbols" || fail "no stack protector"
  grep -oE '__[a-z]+_chk\b' <<<"$symbols" | grep -qv __stack_chk || fail "no fortified libc calls"

  # What the README says: `cmake --install` of the build tree.
  prefix=$work/prefix
  rm -rf "$prefix"
  "$cmake" --install "$tree" --prefix "$prefix" >/dev/null
  check_files "$prefix" site-functions
  echo "lintian clean; package and install hold every file"
  ;;
*)
  fail "unknown mode $mode"
  ;;
esac
