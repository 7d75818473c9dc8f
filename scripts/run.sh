#!/usr/bin/env bash
# Builds Varnholt in build/release and starts it; arguments go to varnholt.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh run
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_BUILD_TESTS=OFF \
      -DVARNHOLT_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j"$(nproc)" --target varnholt
exec build/release/bin/varnholt "$@"
