#!/usr/bin/env bash
# Installs every Debian and npm package the project needs to build and run.
# Idempotent; run as root (or with sudo available) on Debian 12.
#
#   deps.sh [--tests]
#
# --tests adds what only the tests need: GNOME Shell and gjs for the
# end-to-end tests under GNOME (tests/e2e/gnome_*.py), too large for a run.
set -euo pipefail
cd "$(dirname "$0")/.."

DEBIAN_PACKAGES=(
  build-essential cmake ninja-build pkg-config clang lld libclang-rt-14-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libglib2.0-dev
  libcurl4-openssl-dev libsodium-dev libzip-dev libbrotli-dev libidn2-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl ca-certificates
  clang-format
  xvfb xauth xdotool wmctrl x11-utils openbox imagemagick dbus dbus-x11 libnotify-bin
  weston
  minisign librsvg2-bin zip unzip python3 python3-dbus python3-gi util-linux iproute2 unicode-data
  fonts-dejavu-core desktop-file-utils appstream
  stress-ng
)

# gjs is only a recommendation of gnome-shell, and without it the shell's
# notification service cannot start.
TEST_PACKAGES=(gnome-shell gjs)
if [ "${1:-}" = "--tests" ]; then
  DEBIAN_PACKAGES+=("${TEST_PACKAGES[@]}")
fi

missing=()
for p in "${DEBIAN_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if [ "${#missing[@]}" -gt 0 ]; then
  echo "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm comes with nodejs on some machines and as its own package on others.
if ! command -v npm >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends nodejs npm
fi

# Fonts of the connection screen come from npm packages; the build copies them.
if [ ! -d third_party/npm/node_modules/@fontsource-variable/newsreader ] ||
   [ ! -d third_party/npm/node_modules/@fontsource-variable/figtree ]; then
  (cd third_party/npm && npm ci --no-audit --no-fund --loglevel=error)
fi
