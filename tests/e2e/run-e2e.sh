#!/usr/bin/env bash
# Runs one end-to-end test file on a private Xvfb display and session bus.
# Xvfb picks a free display itself (-displayfd), so tests run in parallel
# never race for the same display number.
#
#   run-e2e.sh [--wayland] test_file.py [args...]
#
# --wayland runs it under a private weston compositor instead (headless
# backend, pixman renderer, a runtime folder of its own, the screenshot
# protocol on), with GDK_BACKEND=wayland and no X display at all.
set -euo pipefail
dir="$(mktemp -d)"

if [ "${1:-}" = "--wayland" ]; then
  shift
  runtime="$dir/runtime"
  mkdir -m 700 "$runtime"
  # --idle-time=0: no screen lock or fade in the middle of a long test.
  XDG_RUNTIME_DIR="$runtime" weston --backend=headless-backend.so --use-pixman --width=1600 --height=1000 \
    --socket=wayland-kelo --no-config --idle-time=0 --debug >"$dir/weston.log" 2>&1 &
  weston=$!
  trap 'kill $weston 2>/dev/null; wait $weston 2>/dev/null; rm -rf "$dir"' EXIT
  # Waits for the compositor's socket: up to 60 s on a busy machine.
  for _ in $(seq 600); do [ -S "$runtime/wayland-kelo" ] && break; sleep 0.1; done
  if [ ! -S "$runtime/wayland-kelo" ]; then
    echo "run-e2e.sh: weston made no socket within 60 s: $(cat "$dir/weston.log")" >&2
    exit 1
  fi
  unset DISPLAY
  export XDG_RUNTIME_DIR="$runtime" WAYLAND_DISPLAY=wayland-kelo GDK_BACKEND=wayland KELO_E2E_DISPLAY=wayland
  dbus-run-session -- python3 "$@"
  exit
fi

Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/xvfb.log" &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; rm -rf "$dir"' EXIT
# Waits for Xvfb to name its display: up to 60 s on a busy machine.
for _ in $(seq 600); do [ -s "$dir/display" ] && break; sleep 0.1; done
if [ ! -s "$dir/display" ]; then
  echo "run-e2e.sh: Xvfb named no display within 60 s: $(cat "$dir/xvfb.log")" >&2
  exit 1
fi
export DISPLAY=":$(tr -d '\n' < "$dir/display")"
dbus-run-session -- python3 "$@"
