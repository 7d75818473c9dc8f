#!/usr/bin/env bash
# Runs every test under valgrind's memcheck on a plain build in build/memcheck (tests on,
# benchmarks off). Any memcheck error or leak ends that test with status 99, so the run fails.
# The programs the tests start (varnholt, zq_hold_device) run under memcheck too: their status 99
# fails the test that expected another. Window tests run on an Xvfb screen started here, and skip when Xvfb is missing.
# Not part of scripts/test.sh: it takes a long time.
# Usage: memcheck.sh [CTEST_ARG...]   e.g. memcheck.sh -R '^Acquisition\.'
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh memcheck

# --keep-debuginfo names the frames of libraries unloaded before the leak check (Mesa's driver),
# so that suppressions can match them. --child-silent-after-fork: a child forked by a library
# (libdbus starting its helper) is not ours to check; our tests start theirs with posix_spawn,
# which --trace-children follows.
valgrind=(valgrind -q --tool=memcheck --leak-check=full
          --show-leak-kinds=definite,indirect,possible
          --errors-for-leak-kinds=definite,indirect,possible --error-exitcode=99
          --track-origins=yes --keep-debuginfo=yes --child-silent-after-fork=yes
          --trace-children=yes
          --suppressions="$PWD/scripts/memcheck.supp")
# The emulator runs every test executable under valgrind, the test listing at build time too.
emulator=$(IFS=';'; echo "${valgrind[*]}")

dir=build/memcheck
cmake -S . -B "$dir" -DVARNHOLT_WERROR=ON -DVARNHOLT_SANITIZE= -DVARNHOLT_BUILD_TESTS=ON \
  -DVARNHOLT_BUILD_BENCH=OFF -DCMAKE_CROSSCOMPILING_EMULATOR="$emulator" >/dev/null
cmake --build "$dir" -j2

unset DISPLAY VARNHOLT_TEST_DISPLAY
xvfb_pid=
cleanup() { [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true; }
trap cleanup EXIT
if command -v Xvfb >/dev/null 2>&1; then
  # Xvfb picks a free display itself and writes its number once it accepts clients.
  display_file="$dir/xvfb-display"
  : >"$display_file"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  [ -s "$display_file" ] && export VARNHOLT_TEST_DISPLAY=":$(head -n 1 "$display_file")"
fi
[ -n "${VARNHOLT_TEST_DISPLAY:-}" ] || echo "No Xvfb screen; window tests are skipped" >&2

start=$SECONDS
(cd "$dir" && ctest --output-on-failure -j2 "$@" </dev/null)
echo "memcheck: no error and no leak in $((SECONDS - start)) s"
