#!/usr/bin/env bash
# Installs the Debian packages Varnholt needs that are missing.
# Usage: install-deps.sh run|test|memcheck
set -euo pipefail

packages=(g++ cmake make pkg-config libsdl2-dev libswscale-dev libpng-dev libaravis-dev
          libusb-1.0-0-dev)
mode=${1:-run}
if [ "$mode" = test ] || [ "$mode" = memcheck ]; then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev xvfb x11-apps imagemagick
             clang libclang-rt-14-dev iproute2 meson ninja-build zlib1g-dev)
fi
if [ "$mode" = memcheck ]; then packages+=(valgrind); fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
