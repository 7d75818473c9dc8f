#!/usr/bin/env bash
# Builds the fuzz targets with clang in build/fuzz and fuzzes each for a bounded time, one after
# the other, starting from the crafted seeds and, when present, the shared sample container.
# Fails when any target finds a fault; the input is kept in build/fuzz/artifacts.
# Usage: fuzz/run.sh [seconds] [target]
set -euo pipefail
cd "$(dirname "$0")/.."
all=(genDCWalk_fuzz driverGenDC_fuzz)
usage() {
  echo "usage: fuzz/run.sh [seconds] [target]; targets: ${all[*]}" >&2
  exit 2
}
seconds=${1:-60}
[[ $seconds =~ ^[1-9][0-9]*$ ]] || usage
targets=("${all[@]}")
if [ $# -ge 2 ]; then
  [[ " ${all[*]} " == *" $2 "* ]] || usage
  targets=("$2")
fi

dir=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -DVARNHOLT_BUILD_FUZZ=ON -DVARNHOLT_BUILD_TESTS=OFF \
  -DVARNHOLT_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j"${FUZZ_JOBS:-$(nproc)}" --target "${targets[@]}" genDC_seeds

sample=../shared/samples/gendc/multi-component-1920x1080.bin
mkdir -p "$dir/artifacts"
failed=()
for target in "${targets[@]}"; do
  echo "== fuzzing $target for $seconds s"
  corpus=$dir/corpus/${target%_fuzz}
  mkdir -p "$corpus"
  "$dir/bin/genDC_seeds" "$corpus"
  if [ -f "$sample" ]; then install -m 0644 "$sample" "$corpus/sample-multi-component.bin"; fi
  # Inputs are cut to 8 KiB: the descriptor of the sample fits, its image data need not, and a
  # recording of many small containers does.
  options=()
  # The walk prints a line for every offset entry, and offset tables may name one header hundreds
  # of times: hit counts would fill the corpus with such repeats, each thousands of lines long and
  # none reaching new code. Edges alone guide it, as fast as the inputs are short.
  if [ "$target" = genDCWalk_fuzz ]; then options+=(-use_counters=0); fi
  "$dir/bin/$target" "${options[@]}" -max_total_time="$seconds" -max_len=8192 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "$corpus" </dev/null ||
    failed+=("$target")
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found faults in: ${failed[*]} (inputs in $dir/artifacts)" >&2
  exit 1
fi
