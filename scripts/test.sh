#!/usr/bin/env bash
# Installs what is needed, builds with warnings as errors and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh --tests
scripts/check-format.sh
scripts/build.sh -DKELO_WERROR=ON -DKELO_BUILD_TESTS=ON
cd "${KELO_BUILD_DIR:-build}"
ctest --output-on-failure --timeout 600 -j "$(nproc)" "$@"
