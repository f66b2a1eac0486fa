#!/usr/bin/env bash
# The layout checks (docs/architecture.md, "Layout rules"), each a few seconds:
#   reserved      C/C++ identifiers of ours that the language reserves
#   unused        C/C++ functions, templates and aliases defined and never used
#   idioms        PyArg_Parse*, hand type-error texts, ->vtab-> on another module's class
#   test-imports  Python test files importing another test file
#   format        C/C++ files clang-format 14 would change (off unless asked)
# usage: scripts/check.sh [--format|--no-format] [check ...]
# With no check named, all run; format runs with --format or CHECK_FORMAT=1.
# Names a check may let pass, with their reasons, are in scripts/checks/exceptions.txt.
set -uo pipefail
cd "$(dirname "$0")/.."

format=${CHECK_FORMAT:-0}
checks=()
for arg in "$@"; do
  case "$arg" in
    --format) format=1 ;;
    --no-format) format=0 ;;
    reserved|unused|idioms|test-imports|format) checks+=("$arg") ;;
    *) echo "usage: $0 [--format|--no-format] [reserved|unused|idioms|test-imports|format ...]" >&2; exit 2 ;;
  esac
done
if [ ${#checks[@]} -eq 0 ]; then
  checks=(reserved unused idioms test-imports)
  [ "$format" = 1 ] && checks+=(format)
fi

python=$(command -v python3)
failed=()
for check in "${checks[@]}"; do
  case "$check" in
    reserved) script=reserved_names.py ;;
    unused) script=unused_functions.py ;;
    idioms) script=idioms.py ;;
    test-imports) script=suite_imports.py ;;
    format) script=format.py ;;
  esac
  if "$python" "scripts/checks/$script"; then
    echo "check $check: ok"
  else
    echo "check $check: FAILED"
    failed+=("$check")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed checks: ${failed[*]}" >&2
  exit 1
fi
