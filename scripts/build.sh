#!/usr/bin/env bash
# Builds everything into ./build, installing the Debian packages the build
# needs when they are missing (as root, or through sudo). JOBS=N runs N
# compilers at once (all cores by default); BUILD_TYPE picks the CMake build
# type (RelWithDebInfo by default).
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake g++ make gdb libgtest-dev libgmock-dev libsqlite3-0 libsqlite3-dev clang-format python3-jedi python3-mypy
          python3-pygments python3-pip python3-cryptography)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null; then
      echo "Missing Debian packages; as root run: apt-get install ${missing[*]}" >&2
      exit 1
    fi
    as_root=(sudo)
  fi
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
fi

cmake -S . -B build -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}"
cmake --build build -j "${JOBS:-$(nproc)}"

python=$(sed -n 's/^Python312_INTERPRETER:INTERNAL=//p' build/CMakeCache.txt)
echo
echo "Built. The package tree $PWD/build/python imports under CPython 3.12:"
echo "  PYTHONPATH=$PWD/build/python $python"
echo "The tracer $PWD/build/tracer/tsteptrap.so loads under CPython 2.7 and 3.6 to 3.13."
