#!/usr/bin/env bash
# Lays out the launchers' install tree in DIR (docs/install-tree.md): builds
# ./build (configuring it first when it does not exist), then installs it.
set -euo pipefail
if [ $# -ne 1 ]; then
  echo "usage: $0 DIR" >&2
  exit 2
fi
dest=$(realpath -m -- "$1")
cd "$(dirname "$0")/.."
if [ -f build/CMakeCache.txt ]; then
  cmake --build build -j "$(nproc)"
else
  ./scripts/build.sh
fi
cmake --install build --prefix "$dest"
echo "Install tree: $dest"
