#!/usr/bin/env bash
# Runs one end-to-end test file on a private Xvfb display and session bus.
# Xvfb picks a free display itself (-displayfd), so tests run in parallel
# never race for the same display number.
#
#   run-e2e.sh [--wayland | --gnome] test_file.py [args...]
#
# --wayland runs it under a private weston compositor instead (headless
# backend, pixman renderer, a runtime folder of its own, the screenshot
# protocol on), with GDK_BACKEND=wayland and no X display at all.
#
# --gnome runs it under GNOME Shell on Wayland, run headless (a 2560x1600
# virtual monitor, --unsafe-mode so that a test acts as the user through
# org.gnome.Shell.Eval), with the build installed into a temporary prefix
# that the shell's XDG_DATA_DIRS and PATH name; needs KELO_BUILD_DIR.
set -euo pipefail

# Inside the session bus of --gnome: GNOME Shell, then the test.
if [ "${1:-}" = "--gnome-session" ]; then
  dir="$2"
  shift 2
  shell=""
  # The shell's own end (it may crash as it is stopped, or take its time) is
  # not the test's. What it forked goes with it.
  stop_shell() {
    [ -n "$shell" ] || return 0
    pkill -KILL -P "$shell" 2>/dev/null || true
    if kill "$shell" 2>/dev/null; then
      for _ in $(seq 100); do kill -0 "$shell" 2>/dev/null || break; sleep 0.1; done
      kill -9 "$shell" 2>/dev/null || true
    fi
    wait "$shell" 2>/dev/null || true
    shell=""
  }
  trap stop_shell EXIT
  # Now and then, on a loaded machine, the shell hangs while it starts and
  # answers nothing: it is then stopped and started again. Each start gets
  # 90 s to finish starting up, each question to it 5 s.
  ready=0
  for attempt in 1 2 3; do
    gnome-shell --headless --wayland --no-x11 --virtual-monitor 2560x1600 --wayland-display wayland-kelo \
      --unsafe-mode >"$dir/gnome-shell.log" 2>&1 &
    shell=$!
    deadline=$((SECONDS + 90))
    while [ "$SECONDS" -lt "$deadline" ]; do
      if timeout 10 gdbus call --session --timeout 5 --dest org.gnome.Shell --object-path /org/gnome/Shell \
        --method org.gnome.Shell.Eval 'Main.layoutManager._startingUp' 2>/dev/null | grep -q "'false'"; then
        ready=1
        break
      fi
      kill -0 "$shell" 2>/dev/null || break
      sleep 0.2
    done
    [ "$ready" -eq 1 ] && break
    echo "run-e2e.sh: GNOME Shell did not finish starting (attempt $attempt): $(tail -n 5 "$dir/gnome-shell.log")" >&2
    stop_shell
  done
  if [ "$ready" -ne 1 ]; then
    echo "run-e2e.sh: GNOME Shell did not start in 3 attempts: $(tail -n 40 "$dir/gnome-shell.log")" >&2
    exit 1
  fi
  status=0
  python3 "$@" || status=$?
  exit $status
fi

dir="$(mktemp -d)"

if [ "${1:-}" = "--gnome" ]; then
  shift
  runtime="$dir/runtime"
  mkdir -m 700 "$runtime" "$dir/shell-home"
  # Installed as a package installs it, where the shell finds its desktop
  # entry: a launch from the dash starts the installed program.
  # (As one component, so the install test's install_manifest.txt is not written over.)
  cmake --install "${KELO_BUILD_DIR:?the build folder}" --prefix "$dir/prefix" --component Unspecified \
    >"$dir/install.log" 2>&1
  # GNOME Shell asks logind on the system bus where systemd runs; a private
  # bus of its own lets it start and keeps it off the machine's.
  dbus-daemon --session --nofork --address="unix:path=$dir/system_bus" --print-address=1 \
    >"$dir/system_bus.address" 2>/dev/null &
  system_bus=$!
  trap 'kill $system_bus 2>/dev/null; wait $system_bus 2>/dev/null; rm -rf "$dir"' EXIT
  for _ in $(seq 600); do [ -s "$dir/system_bus.address" ] && break; sleep 0.1; done
  unset DISPLAY WAYLAND_DISPLAY
  export DBUS_SYSTEM_BUS_ADDRESS="$(head -n 1 "$dir/system_bus.address")" XDG_RUNTIME_DIR="$runtime"
  export HOME="$dir/shell-home" XDG_CONFIG_HOME="$dir/shell-home/config" XDG_DATA_HOME="$dir/shell-home/data"
  export XDG_CACHE_HOME="$dir/shell-home/cache" XDG_DATA_DIRS="$dir/prefix/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}"
  export PATH="$dir/prefix/bin:$PATH" WAYLAND_DISPLAY=wayland-kelo GDK_BACKEND=wayland KELO_E2E_DISPLAY=gnome
  export KELO_E2E_INSTALLED="$dir/prefix/bin/kelo-desktop"
  dbus-run-session -- "$0" --gnome-session "$dir" "$@"
  exit
fi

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
