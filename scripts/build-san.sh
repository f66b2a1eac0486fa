#!/usr/bin/env bash
# Builds every extension module, the test modules included, and the data
# files of the package tree with AddressSanitizer and
# UndefinedBehaviorSanitizer into ./build-san, a build of its own beside
# ./build. Given test folders, runs their Python suites
# against it, for example:
#   ./scripts/build-san.sh tests/duderuro/namefacts tests/duderuro/walkplanner
# JOBS sets the build's parallelism (all cores by default).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

flags="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
cmake -S . -B build-san -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_C_FLAGS="$flags"
cmake --build build-san -j "${JOBS:-$(nproc)}" --target python_modules builtins_interface pgen_grammars

python=$(sed -n 's/^Python312_INTERPRETER:INTERNAL=//p' build-san/CMakeCache.txt)
asan=$(gcc -print-file-name=libasan.so)
status=0
for dir in "$@"; do
  echo "== $dir"
  (cd "$dir" && LD_PRELOAD=$asan ASAN_OPTIONS=detect_leaks=0 \
     PYTHONPATH="$root/build-san/python:$root/tests/support" "$python" -m unittest discover -p 'test_*.py') || status=1
done
exit $status
