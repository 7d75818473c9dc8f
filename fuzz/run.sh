#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz and fuzzes the GenDC walk for a bounded time,
# starting from the crafted seeds and, when present, the shared sample container.
# Usage: fuzz/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DVARNHOLT_BUILD_FUZZ=ON -DVARNHOLT_BUILD_TESTS=OFF \
  -DVARNHOLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"${FUZZ_JOBS:-$(nproc)}" --target genDCWalk_fuzz genDCWalk_seeds

corpus=$dir/corpus/genDCWalk
mkdir -p "$corpus"
"$dir/bin/genDCWalk_seeds" "$corpus"
sample=../shared/samples/gendc/multi-component-1920x1080.bin
if [ -f "$sample" ]; then install -m 0644 "$sample" "$corpus/sample-multi-component.bin"; fi
# Inputs are cut to 8 KiB: the descriptor of the sample fits, its image data need not.
# An input that fails is kept in $dir/artifacts.
mkdir -p "$dir/artifacts"
"$dir/bin/genDCWalk_fuzz" -max_total_time="$seconds" -max_len=8192 -print_final_stats=1 \
  -artifact_prefix="$dir/artifacts/" \
  "$corpus" </dev/null
