#!/usr/bin/env bash
# Builds the Aravis library of a source archive (library only, with USB3 Vision) into
# build/aravis-<version>/install, for builds of the project against it. Does nothing when that
# build is already there and not older than the archive.
# Usage: build-aravis.sh ARCHIVE   (e.g. ../shared/third-party/aravis-0.8.36.tar.xz)
# Prints the install folder on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."
archive=$(realpath "$1")
name=$(basename "$archive" .tar.xz)
root=$PWD/build/$name
install=$root/install
stamp=$install/.built
if [ ! -e "$stamp" ] || [ "$archive" -nt "$stamp" ]; then
  rm -rf "$root"
  mkdir -p "$root/source"
  tar -xJf "$archive" -C "$root/source" --strip-components=1
  meson setup "$root/build" "$root/source" --prefix="$install" --libdir=lib --buildtype=release \
    -Dusb=enabled -Dgst-plugin=disabled -Dviewer=disabled \
    -Dtests=false -Dintrospection=disabled -Ddocumentation=disabled >"$root/setup.log"
  ninja -C "$root/build" install >"$root/build.log"
  touch "$stamp"
fi
echo "$install"
