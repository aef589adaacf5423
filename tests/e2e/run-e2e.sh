#!/usr/bin/env bash
# Runs one end-to-end test file on a private Xvfb display and session bus.
set -euo pipefail
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" python3 "$@"
