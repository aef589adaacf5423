#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what the root
# .clang-format makes of it. Generated tables are left as generated.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inc' ':!:third_party/**' ':!:*_tables.inc')
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format with: clang-format -i <file>  (the files named above)" >&2
  exit 1
fi
