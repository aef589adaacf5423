#!/usr/bin/env bash
# Runs a program on a private Xvfb display and session bus, saves a screenshot
# of the screen after KELO_SHOT_AFTER seconds (default 6) and prints its path.
set -euo pipefail
SHOT="${KELO_SHOT:-$(pwd)/out/kelo-screenshot.png}"
mkdir -p "$(dirname "$SHOT")"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$@" & pid=$!
  sleep "${KELO_SHOT_AFTER:-6}"
  if kill -0 $pid 2>/dev/null; then
    import -window root "'"$SHOT"'" && echo "screenshot: '"$SHOT"'"
  fi
  wait $pid' _ "$@"
