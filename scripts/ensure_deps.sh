#!/usr/bin/env bash
# Installs the Debian packages the project needs when any is missing.
# Usage: scripts/ensure_deps.sh [build|test]
set -euo pipefail

packages=(cmake ninja-build g++ pkg-config libncurses-dev libcli11-dev libsodium-dev libssl-dev scdoc)
if [ "${1:-build}" = test ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev zlib1g-dev tmux util-linux clang libclang-rt-14-dev time python3 man-db openssh-client openssl gnupg lintian dpkg-dev zsh fish)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "keyhold: installing missing packages: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  apt-get update -qq >&2
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
elif command -v sudo >/dev/null 2>&1; then
  sudo apt-get update -qq >&2
  sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >&2
else
  echo "keyhold: please install: ${missing[*]}" >&2
  exit 1
fi
