#!/usr/bin/env bash
# Shows Kelo Desktop opening its workspace, served by the local stand-in
# service (tests/service/) under the real service host name.
#
#   sudo scripts/demo.sh [build-dir]      (default build dir: build)
#
# Needs root: the stand-in listens on port 443 inside a private mount
# namespace in which a test CA is trusted and /etc/hosts sends the service host
# to it; the program runs unchanged in the same namespace. Nothing outside the
# namespace changes.
# With a display the program opens on it (close its window to end the demo).
# Without one it runs under Xvfb, saves a screenshot once the workspace is
# shown and prints the screenshot's path (KELO_SHOT sets it).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${KELO_BUILD_DIR:-build}}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
bin="$build/bin/kelo-desktop"

if [ "$(id -u)" -ne 0 ]; then
  echo "demo.sh needs root (port 443 and a private mount namespace): sudo $0 $*" >&2
  exit 1
fi
if [ ! -x "$bin" ]; then
  echo "no program at $bin: build first (scripts/build.sh) or give the build dir" >&2
  exit 1
fi

host="$(sed -n 's/^KELO_SERVICE_HOST:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
export KELO_SERVICE_HOST="${host:-kelo.ostrevandelmor.com}"
# An address of our own on loopback, so another server on 127.0.0.1:443 is no bother.
export KELO_SERVICE_ADDRESS="127.77.0.1"
export KELO_DEMO_BIN="$bin" KELO_DEMO_ROOT="$root"
export KELO_SHOT="${KELO_SHOT:-$root/out/kelo-demo.png}"

# Runs inside the namespace: the service in the background, then the program.
inner='
set -eu
ready="$KELO_TEST_TLS_DIR/ready"
python3 "$KELO_DEMO_ROOT/tests/service/kelo_service.py" --address "$KELO_SERVICE_ADDRESS" --ready-file "$ready" &
service=$!
trap "kill $service 2>/dev/null || true" EXIT
for _ in $(seq 100); do [ -e "$ready" ] && break; sleep 0.1; done
[ -e "$ready" ] || { echo "the stand-in service did not start" >&2; exit 1; }
if [ "$1" = display ]; then
  "$KELO_DEMO_BIN"
  exit $?
fi
# Headless: a private home, so nothing of the user is touched.
home="$(mktemp -d /tmp/kelo-demo-home.XXXXXX)"
HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
  NO_AT_BRIDGE=1 "$KELO_DEMO_BIN" &
app=$!
shown=""
for _ in $(seq 300); do
  # Connected: the workspace (1280 wide) is the one visible "Kelo" window.
  for id in $(xdotool search --onlyvisible --name "^Kelo\$" 2>/dev/null); do
    width="$(xwininfo -id "$id" | sed -n "s/^ *Width: //p")"
    if [ "${width:-0}" -ge 1200 ]; then shown=yes; fi
  done
  [ -n "$shown" ] && break
  kill -0 $app 2>/dev/null || break
  sleep 0.1
done
if [ -n "$shown" ]; then
  sleep "${KELO_DEMO_SETTLE:-3}"  # let the first paint land
  mkdir -p "$(dirname "$KELO_SHOT")"
  import -window root "$KELO_SHOT"
  echo "the workspace opened; screenshot: $KELO_SHOT"
else
  echo "the workspace did not open within 30 s" >&2
fi
kill $app 2>/dev/null || true
wait $app 2>/dev/null || true
rm -rf "$home"
[ -n "$shown" ]
'

hosts="$KELO_SERVICE_ADDRESS $KELO_SERVICE_HOST elsewhere.test"
tls="$root/tests/support/with-test-tls.sh"
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  run=(sh -c "$inner" _ display)
  if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then run=(dbus-run-session -- "${run[@]}"); fi
  exec "$tls" "$hosts" -- "${run[@]}"
fi
exec dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24" "$tls" "$hosts" -- sh -c "$inner" _ headless
