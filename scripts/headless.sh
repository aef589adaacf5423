#!/usr/bin/env bash
# Runs a program on a private Xvfb display and session bus, saves a screenshot
# of the screen after KELO_SHOT_AFTER seconds (default 6), prints its path and
# ends the program. KELO_KEEP_RUNNING=1 leaves it running until it ends itself.
set -euo pipefail
SHOT="${KELO_SHOT:-$(pwd)/out/kelo-screenshot.png}"
mkdir -p "$(dirname "$SHOT")"
export KELO_SHOT_PATH="$SHOT"
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$@" & pid=$!
  sleep "${KELO_SHOT_AFTER:-6}"
  if kill -0 $pid 2>/dev/null; then
    import -window root "$KELO_SHOT_PATH" && echo "screenshot: $KELO_SHOT_PATH"
    if [ "${KELO_KEEP_RUNNING:-0}" != 1 ]; then kill $pid; wait $pid 2>/dev/null || true; exit 0; fi
  fi
  wait $pid' _ "$@"
