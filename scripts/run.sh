#!/usr/bin/env bash
# Installs what is needed, builds and runs Kelo Desktop. Without a display it
# runs under Xvfb and saves a screenshot after a few seconds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
BIN="${KELO_BUILD_DIR:-build}/bin/kelo-desktop"
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then exec dbus-run-session -- "$BIN"; fi
  exec "$BIN"
fi
exec scripts/headless.sh "$BIN"
