#!/usr/bin/env bash
# Makes the README's pictures of the varnholt window: builds varnholt in build/release (as
# scripts/run.sh does), runs it on QD000001 and QD000002 on an Xvfb screen of its own and saves
# each window, scaled to 320 pixels wide, as docs/varnholt-<serial>.png.
# Needs Xvfb, xwd and ImageMagick (apt-get install xvfb x11-apps imagemagick).
# VARNHOLT=path/to/varnholt uses that binary instead of building one.
# Usage: screenshots.sh [SERIAL...]   (default: QD000001 QD000002)
set -euo pipefail
cd "$(dirname "$0")/.."
for tool in Xvfb xwd convert; do
  command -v "$tool" >/dev/null ||
    { echo "$tool is missing: apt-get install xvfb x11-apps imagemagick" >&2; exit 1; }
done
varnholt=${VARNHOLT:-}
if [ -z "$varnholt" ]; then
  bash scripts/install-deps.sh run
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_BUILD_TESTS=OFF \
        -DVARNHOLT_BUILD_BENCH=OFF >/dev/null
  cmake --build build/release -j"$(nproc)" --target varnholt
  varnholt=build/release/bin/varnholt
fi
serials=("$@")
[ ${#serials[@]} -gt 0 ] || serials=(QD000001 QD000002)

work=$(mktemp -d /tmp/varnholt-screenshots.XXXXXX)
xvfb_pid=
varnholt_pid=
cleanup() {
  if [ -n "$varnholt_pid" ]; then kill "$varnholt_pid" 2>/dev/null || true; fi
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display itself and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || { echo "Xvfb did not start" >&2; exit 1; }
display=":$(head -n 1 "$work/display")"

mkdir -p docs
for serial in "${serials[@]}"; do
  title="zqPALVIX_acquire sample, Device $serial"
  # First-run settings, and no real camera or other program in the way; ENTER through the fifo
  # ends the capture.
  rm -rf "$work/state" && mkfifo "$work/enter.$serial"
  DISPLAY=$display ZQ_SKIP_REAL_CAMERAS=1 ZQ_DEVICE_LOCK_DIR=$work ZQ_DEVICE_STATE_DIR=$work/state \
    "$varnholt" "s=$serial" <"$work/enter.$serial" >/dev/null 2>"$work/errors" &
  varnholt_pid=$!
  exec 3>"$work/enter.$serial"
  shown=
  for _ in $(seq 100); do
    sleep 0.2
    # A second after the window appears it shows frames, not its first clear.
    if xwd -display "$display" -name "$title" -silent >/dev/null 2>&1; then
      sleep 1
      xwd -display "$display" -name "$title" -silent >"$work/window.xwd"
      convert "xwd:$work/window.xwd" -resize 320x -strip -define png:compression-level=9 \
        "docs/varnholt-$serial.png" && shown=yes
      break
    fi
    kill -0 "$varnholt_pid" 2>/dev/null || break
  done
  echo >&3
  exec 3>&-
  wait "$varnholt_pid" || true
  varnholt_pid=
  if [ -z "$shown" ]; then
    echo "no window for $serial:" >&2
    cat "$work/errors" >&2
    exit 1
  fi
  echo "docs/varnholt-$serial.png: $(stat -c %s "docs/varnholt-$serial.png") bytes"
done
