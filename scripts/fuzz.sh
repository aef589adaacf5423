#!/usr/bin/env bash
# Builds one libFuzzer target with clang (Release, ASan + UBSan) and runs it.
# Usage: scripts/fuzz.sh <target> [seconds, default 600]
# Build dir: $KELO_FUZZ_BUILD_DIR (default build-fuzz). Seeds, when present,
# come from seeds/<target>/ or else seeds/ of the target's fuzz/* folder;
# new inputs collect in the build dir's corpus/<target>.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ $# -lt 1 ]; then
  echo "usage: $0 <fuzz target> [seconds]" >&2
  exit 2
fi
target="$1"
seconds="${2:-600}"
build_dir="${KELO_FUZZ_BUILD_DIR:-build-fuzz}"
sanitize="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKELO_BUILD_FUZZ=ON -DKELO_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" >/dev/null
cmake --build "$build_dir" --target "$target" -j "${KELO_FUZZ_JOBS:-3}"
exe="$(find "$build_dir/fuzz" -type f -name "$target" -perm -u+x | head -n 1)"
if [ -z "$exe" ]; then
  echo "no fuzz target named $target" >&2
  exit 2
fi
corpus="$build_dir/corpus/$target"
mkdir -p "$corpus"
seeds=()
src_dir="$(grep -l "kelo_add_fuzzer($target " fuzz/*/CMakeLists.txt 2>/dev/null | head -n 1 | xargs -r dirname)"
# A folder of several targets keeps each one's seeds in seeds/<target>.
if [ -n "$src_dir" ] && [ -d "$src_dir/seeds/$target" ]; then
  seeds+=("$src_dir/seeds/$target")
elif [ -n "$src_dir" ] && [ -d "$src_dir/seeds" ]; then
  seeds+=("$src_dir/seeds")
fi
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  "$corpus" "${seeds[@]}"
