#!/usr/bin/env bash
# Installs a built tree into a temporary prefix and uses it as another project would: every
# installed header compiles on its own, examples/ builds with only find_package(Varnholt CONFIG)
# and again with only pkg-config, a C program links the static driver through the package, and
# each captures from a virtual camera.
# Usage: check-install.sh BUILD_DIR
set -euo pipefail
build=$(cd "${1:?usage: check-install.sh BUILD_DIR}" && pwd)
repo=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/varnholt-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

fail() {
  echo "check-install: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >"$work/install.log" || {
  cat "$work/install.log" >&2
  fail "cmake --install failed"
}

# Headers: one folder of the project's name, no test control, each one complete.
[ "$(ls -A "$prefix/include")" = Varnholt ] || fail "loose entries in include/: $(ls -A "$prefix/include")"
headers=$prefix/include/Varnholt
for internal in zqDeviceManagerTestControl.h acquire/MemberBinding.h; do
  [ ! -e "$headers/$internal" ] || fail "internal header $internal is installed"
done
while IFS= read -r header; do
  name=${header#"$headers"/}
  echo "#include \"$name\"" | g++ -std=c++17 -fsyntax-only -Wall -Werror -I"$headers" -x c++ - ||
    fail "$name does not compile on its own from the installed tree"
done < <(find "$headers" -name '*.h' | sort)
# The C interfaces are the headers at the top.
for header in "$headers"/*.h; do
  echo "#include <${header##*/}>" | gcc -std=c99 -fsyntax-only -Wall -Werror -I"$headers" -x c - ||
    fail "${header##*/} does not compile as C"
done

[ -x "$prefix/bin/Varnholt" ] || fail "bin/Varnholt is not installed"
libdir=$(dirname "$(find "$prefix" -name libzqDeviceManager.so -print -quit)")
for library in zqDeviceManager zqDisplay; do
  soname=$(objdump -p "$libdir/lib$library.so" | awk '$1 == "SONAME" { print $2 }')
  [ "$soname" = "lib$library.so.1" ] || fail "lib$library.so has SONAME '$soname'"
done

# Private lock and settings folders; no real camera is looked for.
run_example() {
  local program=$1 output=$work/$(basename "$1").out
  env ZQ_SKIP_REAL_CAMERAS=1 ZQ_VIRTUAL_FRAME_RATE=1000 ZQ_DEVICE_LOCK_DIR="$work/locks" \
    ZQ_DEVICE_STATE_DIR="$work/state" "$program" 'QD*' >"$output" 2>&1 </dev/null || {
    cat "$output" >&2
    fail "$program failed"
  }
  grep -qx 'ExposureTime after writing 20000: 20000.*' "$output" || {
    cat "$output" >&2
    fail "$program did not write the feature"
  }
  [ "$(grep -cE '^request [0-9]+: [0-9]+ bytes, frame id [0-9]+$' "$output")" = 100 ] &&
    grep -qx 'Captured 100 requests' "$output" || {
    cat "$output" >&2
    fail "$program did not capture 100 requests"
  }
  cat "$output"
}

# Nothing from this tree may reach a project that uses the installed one.
uses_this_tree() { grep -rlF -e "$repo/" -e "$build/" "$1" --include=flags.make --include=link.txt; }

cmake -S "$repo/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" >"$work/example.log" &&
  cmake --build "$work/example" -j4 >>"$work/example.log" || {
  cat "$work/example.log" >&2
  fail "examples/ did not build against the installed tree"
}
! uses_this_tree "$work/example" || fail "the example's build refers to this source or build tree"
run_example "$work/example/captureExample"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046  # pkg-config's output is a list of flags
g++ -std=c++17 -o "$work/captureExample-pkg-config" "$repo/examples/captureExample.cpp" \
  $(pkg-config --cflags --libs varnholt-acquire) -Wl,-rpath,"$libdir" ||
  fail "examples/ did not build with pkg-config"
run_example "$work/captureExample-pkg-config" >/dev/null

[ -e "$libdir/libzqDeviceManager.a" ] || {
  echo "installed tree: find_package and pkg-config work (no static driver installed)"
  exit 0
}

# The static driver from the package, linked into a C program: Aravis and GLib come from the
# package's dependencies; the C++ linker, for the driver's insides, from the project's CXX.
mkdir -p "$work/static"
cat >"$work/static/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(VarnholtStaticDriver LANGUAGES C CXX)
find_package(Varnholt CONFIG REQUIRED)
add_executable(countDevices countDevices.c)
target_link_libraries(countDevices PRIVATE Varnholt::zqDeviceManagerStatic)
EOF
cat >"$work/static/countDevices.c" <<'EOF'
#include <stdio.h>
#include <zqDeviceManager.h>

int main(void) {
  ZQHandle manager;
  uint32_t count = 0;
  if (managerInit(&manager) != 0 || managerGetDeviceCount(&count) != 0) return 1;
  printf("%u\n", count);
  return managerClose() == 0 ? 0 : 1;
}
EOF
cmake -S "$work/static" -B "$work/static/build" -DCMAKE_PREFIX_PATH="$prefix" >"$work/static.log" &&
  cmake --build "$work/static/build" >>"$work/static.log" || {
  cat "$work/static.log" >&2
  fail "a C program did not link Varnholt::zqDeviceManagerStatic"
}
objdump -p "$work/static/build/countDevices" | grep -q 'NEEDED *libzqDeviceManager' &&
  fail "countDevices links the shared driver instead of the static one"
count=$(ZQ_SKIP_REAL_CAMERAS=1 ZQ_DEVICE_LOCK_DIR="$work/locks" ZQ_DEVICE_STATE_DIR="$work/state" \
  "$work/static/build/countDevices")
[ "${count:-0}" -gt 0 ] || fail "the static driver found no virtual camera"
echo "installed tree: find_package, pkg-config and the static driver work"
