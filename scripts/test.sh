#!/usr/bin/env bash
# Runs every test (GoogleTest programs and Python suites) through CTest.
set -euo pipefail
cd "$(dirname "$0")/../build"
ctest --output-on-failure --timeout 300 -j "$(nproc)" "$@"
