#!/usr/bin/env bash
# Builds and runs every test: the plain build (warnings as errors), the
# AddressSanitizer + UndefinedBehaviorSanitizer build, the request provider and the
# driver's threads and device lock under ThreadSanitizer, and bounded fuzz runs. Window tests run on an Xvfb screen
# started here; every other test runs without a screen. Ends with one summary line.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh test
jobs=$(nproc)

xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
for n in $(seq 90 120); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  # Window tests skip rather than fail when the screen never comes up.
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  if [ -e "/tmp/.X11-unix/X$n" ]; then
    export VARNHOLT_TEST_DISPLAY=":$n"
  else
    echo "Xvfb did not start; window tests are skipped" >&2
  fi
  break
done
unset DISPLAY

# run_suite DIR [CMAKE_ARG...] [--targets TARGET... ] [--ctest CTEST_ARG...]
# Without --targets everything is built.
run_suite() {
  local dir=$1; shift
  local cmake_args=() targets=() ctest_args=() mode=cmake arg
  for arg in "$@"; do
    case $arg in
      --targets | --ctest) mode=$arg; continue ;;
    esac
    case $mode in
      cmake) cmake_args+=("$arg") ;;
      --targets) targets+=("$arg") ;;
      --ctest) ctest_args+=("$arg") ;;
    esac
  done
  echo "== $dir"
  cmake -S . -B "$dir" -DVARNHOLT_WERROR=ON "${cmake_args[@]}" >/dev/null
  local target
  for target in "${targets[@]:-all}"; do cmake --build "$dir" -j"$jobs" --target "$target"; done
  (cd "$dir" && ctest --output-on-failure -j"$jobs" "${ctest_args[@]}" </dev/null) | tee "$dir/ctest.log"
  local count
  count=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$dir/ctest.log" | tail -n 1)
  total_passed=$((total_passed + ${count:-0}))
}
total_passed=0

run_suite build/test
run_suite build/asan -DVARNHOLT_SANITIZE=address -DVARNHOLT_BUILD_BENCH=OFF
# The virtual cameras alone: a build that leaves Aravis out, with every test that needs no real
# camera (those of real cameras are not built there).
run_suite build/no-aravis -DVARNHOLT_WITH_ARAVIS=OFF -DVARNHOLT_BUILD_BENCH=OFF
if readelf -d build/no-aravis/lib/libzqDeviceManager.so | grep -q 'NEEDED.*aravis'; then
  echo "build/no-aravis: the driver still needs Aravis" >&2
  exit 1
fi
# The capture thread, the request queue and its rebuilds, any camera kind's frame source and
# the device lock under ThreadSanitizer.
run_suite build/tsan -DVARNHOLT_SANITIZE=thread -DVARNHOLT_BUILD_BENCH=OFF \
  --targets helper_RequestProvider_test driver_concurrency_test driver_acquisition_test \
  driver_frameSource_test driver_deviceInUse_test driver_deviceLock_test \
  --ctest -R '^(RequestProvider|Concurrency|Acquisition|FrameSource|DeviceInUse|LockFolder)'

# The tests of real cameras (Aravis' GigE Vision fake camera, the simulated USB3 Vision camera)
# once more against the newest Aravis 0.8, built from its source archive when that is there. Only
# those tests are built and run (label real_cameras); the version check is made when compiling.
aravis_archive=../shared/third-party/aravis-0.8.36.tar.xz
if [ -f "$aravis_archive" ]; then
  aravis=$(bash scripts/build-aravis.sh "$aravis_archive" | tail -n 1)
  dir=build/aravis-0.8.36-test
  export PKG_CONFIG_PATH="$aravis/lib/pkgconfig${PKG_CONFIG_PATH:+:$PKG_CONFIG_PATH}"
  cmake -S . -B "$dir" -DVARNHOLT_WERROR=ON -DVARNHOLT_BUILD_BENCH=OFF >/dev/null
  mapfile -t real_camera_tests < <(cmake --build "$dir" --target help |
    sed -n 's/^\.\.\. \(driver_\(aravis\|usb3vision\)_[A-Za-z0-9_]*_test\)$/\1/p')
  LD_LIBRARY_PATH="$aravis/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}" \
    run_suite "$dir" -DVARNHOLT_BUILD_BENCH=OFF --targets "${real_camera_tests[@]}" \
    --ctest -L real_cameras
  unset PKG_CONFIG_PATH
else
  echo "No $aravis_archive: the tests of real cameras run against Debian's Aravis only"
fi

# A bounded fuzz run of each target (the GenDC walk; the driver's reader, container description
# and split of recorded files), when clang is there (built in build/fuzz).
if command -v clang++ >/dev/null 2>&1; then
  echo "== build/fuzz"
  FUZZ_JOBS=$jobs bash fuzz/run.sh 60
fi

# ctest stops the script on any failure, so reaching this line means none failed.
echo "all stages: $total_passed passed, 0 failed"
