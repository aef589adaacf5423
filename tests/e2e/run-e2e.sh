#!/usr/bin/env bash
# Runs one end-to-end test file on a private Xvfb display and session bus.
# Xvfb picks a free display itself (-displayfd), so tests run in parallel
# never race for the same display number.
set -euo pipefail
dir="$(mktemp -d)"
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
