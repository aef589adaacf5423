#!/usr/bin/env bash
# Fails when a C++ file of the project differs from what the root
# .clang-format makes of it, or when a CMake file shows what clang-format does
# to one (it reads it as C++: "# A comment" becomes "#A comment").
# Generated tables are left as generated.
#   scripts/check-format.sh        check
#   scripts/check-format.sh --fix  format the same C++ files in place
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' '*.inc' ':!:third_party/**' ':!:*_tables.inc')
if [ "${1:-}" = "--fix" ]; then
  exec clang-format -i "${files[@]}"
fi
status=0
if ! clang-format --dry-run --Werror "${files[@]}"; then
  echo "format with: scripts/check-format.sh --fix (only C++ files: never run clang-format on CMake files)" >&2
  status=1
fi
mapfile -t cmake_files < <(git ls-files 'CMakeLists.txt' '*/CMakeLists.txt' '*.cmake' ':!:third_party/**')
if damaged=$(grep -nE '^[[:space:]]*#[^[:space:]#[]' "${cmake_files[@]}"); then
  echo "CMake comments glued to their '#', as clang-format leaves them; restore these files by hand:" >&2
  echo "$damaged" >&2
  status=1
fi
exit $status
