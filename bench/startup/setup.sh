#!/usr/bin/env bash
# Installs what the start-up bench compares Kelo with and the program itself
# never needs: Debian's chromium (run in app mode as a peer). MiniBrowser
# comes with libwebkit2gtk-4.1-0, which the program already depends on.
# Idempotent; run as root (or with sudo available).
set -euo pipefail
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
if ! dpkg-query -W -f='${Status}' chromium 2>/dev/null | grep -q "install ok installed"; then
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends chromium
fi
chromium --version
