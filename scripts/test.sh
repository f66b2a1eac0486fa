#!/usr/bin/env bash
# Runs every test (GoogleTest programs and Python suites) through CTest,
# JOBS=N of them at once (all cores by default); the arguments go to ctest.
set -euo pipefail
cd "$(dirname "$0")/../build"
ctest --output-on-failure --timeout 300 -j "${JOBS:-$(nproc)}" "$@"
