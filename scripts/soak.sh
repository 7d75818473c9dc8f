#!/usr/bin/env bash
# Soak run: varnholt captures an unthrottled virtual camera for a given time and must neither
# grow in memory nor write anything but well-formed container reports, and must end with 0.
#
# Usage: scripts/soak.sh [seconds]    (default 600; at least SOAK_WARMUP_S + SOAK_BASELINE_S + 1)
#
# - varnholt is VARNHOLT_BIN when set, otherwise build/release/bin/varnholt, built as
#   scripts/run.sh builds it. It runs with ZQ_VIRTUAL_FRAME_RATE=0 (unthrottled),
#   ZQ_DISPLAY_NO_WINDOW=1, ZQ_SKIP_REAL_CAMERAS=1, no DISPLAY, a private ZQ_DEVICE_LOCK_DIR and
#   ZQ_DEVICE_STATE_DIR (first-run camera settings), picks camera number
#   SOAK_DEVICE_NUMBER from its list (default 0, QD000001; 1 is QD000002) and gets ENTER on its
#   standard input after the given seconds.
# - Results go to SOAK_DIR (default a new /tmp/varnholt-soak.XXXXXX, kept afterwards):
#   varnholt's standard output to SOAK_OUTPUT (default $SOAK_DIR/varnholt-output.txt; QD000001
#   writes several MB/s, so 10 minutes take some GB; SOAK_OUTPUT=/dev/null keeps nothing),
#   its standard error to varnholt-stderr.txt, and once a second its VmRSS to rss.txt as
#   "elapsed_seconds KiB".
# - The output is checked while it is written, by scripts/soak-check.py (see there): start-up
#   lines, then only container reports, all with the same structure as the first, with a
#   statistics line right before the 100th, 200th, ... report and nowhere else; at least one
#   report; nothing after ENTER, as a clean stop prints nothing.
# - Memory: samples of the first SOAK_WARMUP_S seconds are ignored; the baseline is the largest
#   sample of the next SOAK_BASELINE_S seconds (both default to a fifth of the run, at least 1 s
#   and at most 30 s). The run fails when a later sample exceeds the baseline by more than
#   SOAK_TOLERANCE_KIB (default 4096), or when the smallest of the last third of the later
#   samples exceeds it by more than SOAK_TREND_KIB (default 1024). RSS that settles after the
#   warm-up passes; RSS that keeps growing fails once the whole last third stays above the trend
#   limit, e.g. a steady leak of 3 KiB/s in a 600 s run or 43 KiB/s in a 60 s run.
# - It also fails when varnholt ends before ENTER, takes longer than 30 s to end after it, ends
#   with a status other than 0 or writes anything to standard error.
# Ends with a summary and PASS, or FAIL lines that say why (exit status 1).
set -euo pipefail
export LC_ALL=C
repo=$(cd "$(dirname "$0")/.." && pwd)
checker=$repo/scripts/soak-check.py

readonly stop_timeout_s=30
duration_s=${1:-600}
if ! [[ $duration_s =~ ^[1-9][0-9]{0,8}$ ]]; then
  echo "usage: scripts/soak.sh [seconds]   (a whole number of seconds above 0)" >&2
  exit 2
fi
if ! command -v python3 >/dev/null; then
  echo "soak.sh needs python3 for its checks: apt-get install python3" >&2
  exit 2
fi
default_window_s=$((duration_s / 5 < 30 ? duration_s / 5 : 30))
((default_window_s >= 1)) || default_window_s=1
: "${SOAK_WARMUP_S:=$default_window_s}" "${SOAK_BASELINE_S:=$default_window_s}"
: "${SOAK_TOLERANCE_KIB:=4096}" "${SOAK_TREND_KIB:=1024}" "${SOAK_DEVICE_NUMBER:=0}"
for setting in SOAK_WARMUP_S SOAK_BASELINE_S SOAK_TOLERANCE_KIB SOAK_TREND_KIB \
               SOAK_DEVICE_NUMBER; do
  if ! [[ ${!setting} =~ ^[0-9]{1,9}$ ]]; then
    echo "soak.sh: $setting must be a whole number, not '${!setting}'" >&2
    exit 2
  fi
done
# Samples start at 1 s: a shorter warm-up ignores nothing and only leaves the baseline window
# fewer samples. The trend needs more than one sample after the window.
if ((10#$SOAK_WARMUP_S < 1 || 10#$SOAK_BASELINE_S < 1)); then
  echo "soak.sh: SOAK_WARMUP_S and SOAK_BASELINE_S must be at least 1 s" >&2
  exit 2
fi
shortest_s=$((10#$SOAK_WARMUP_S + 10#$SOAK_BASELINE_S + 1))
if ((duration_s < shortest_s)); then
  echo "usage: scripts/soak.sh [seconds]   (at least $shortest_s: the warm-up of" \
       "$SOAK_WARMUP_S s and baseline of $SOAK_BASELINE_S s, then more than one sample)" >&2
  exit 2
fi

if [[ -z ${VARNHOLT_BIN:-} ]]; then
  (
    cd "$repo"
    bash scripts/install-deps.sh run
    cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVARNHOLT_BUILD_TESTS=OFF \
          -DVARNHOLT_BUILD_BENCH=OFF >/dev/null
    cmake --build build/release -j"$(nproc)" --target varnholt
  )
  VARNHOLT_BIN=$repo/build/release/bin/varnholt
fi
if [[ ! -x $VARNHOLT_BIN ]]; then
  echo "soak.sh: $VARNHOLT_BIN is not an executable" >&2
  exit 2
fi

results=${SOAK_DIR:-$(mktemp -d /tmp/varnholt-soak.XXXXXX)}
mkdir -p "$results"
output=${SOAK_OUTPUT:-$results/varnholt-output.txt}
stderr_file=$results/varnholt-stderr.txt
rss_file=$results/rss.txt
: >"$rss_file"
work=$(mktemp -d /tmp/varnholt-soak-work.XXXXXX)
mkfifo "$work/stdin" "$work/stdout"
mkdir "$work/locks"

varnholt_pid=
checker_pid=
# shellcheck disable=SC2317  # run by the EXIT trap
cleanup() {
  if [[ -n $varnholt_pid ]] && kill -0 "$varnholt_pid" 2>/dev/null; then
    kill "$varnholt_pid" 2>/dev/null || true
  fi
  # The checker ends with varnholt's output and still writes into the work folder.
  if [[ -n $checker_pid ]]; then wait "$checker_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now_us() { echo "${EPOCHREALTIME/./}"; }

# Sets rss_kib from the process's status; fails once it has ended (a zombie has no VmRSS).
read_rss() {
  local key value rest
  while read -r key value rest; do
    if [[ $key == VmRSS: ]]; then
      rss_kib=$value
      return 0
    fi
  done 2>/dev/null <"/proc/$varnholt_pid/status" || true
  return 1
}

sleep_until_us() {
  local remaining=$(($1 - $(now_us)))
  ((remaining > 0)) || return 0
  sleep "$((remaining / 1000000)).$(printf '%06d' $((remaining % 1000000)))"
}

# Read-write, so opening never blocks. The children do not inherit it, so fd 3 is the only
# writer and closing it ends varnholt's standard input.
exec 3<>"$work/stdin"
(
  set -o pipefail
  tee "$output" <"$work/stdout" |
    python3 "$checker" output --summary "$work/output.figures" >"$work/output.verdict"
) 3>&- &
checker_pid=$!

start_us=$(now_us)
env -u DISPLAY -u WAYLAND_DISPLAY ZQ_VIRTUAL_FRAME_RATE=0 ZQ_DISPLAY_NO_WINDOW=1 \
    ZQ_SKIP_REAL_CAMERAS=1 ZQ_DEVICE_LOCK_DIR="$work/locks" ZQ_DEVICE_STATE_DIR="$work/state" \
    "$VARNHOLT_BIN" \
    >"$work/stdout" 2>"$stderr_file" <"$work/stdin" 3>&- &
varnholt_pid=$!
printf '%s\n' "$SOAK_DEVICE_NUMBER" >&3

failures=()
for ((second = 1; second <= duration_s; ++second)); do
  sleep_until_us $((start_us + second * 1000000))
  if ! read_rss; then
    failures+=("varnholt ended by itself after $((second - 1)) s, before ENTER")
    break
  fi
  elapsed_us=$(($(now_us) - start_us))
  printf '%d.%03d %d\n' $((elapsed_us / 1000000)) $((elapsed_us % 1000000 / 1000)) "$rss_kib" \
    >>"$rss_file"
done
run_us=$(($(now_us) - start_us))

printf '\n' >&3
exec 3>&-
stop_deadline_us=$(($(now_us) + stop_timeout_s * 1000000))
while read_rss && (($(now_us) < stop_deadline_us)); do sleep 0.1; done
if read_rss; then
  failures+=("varnholt did not end within $stop_timeout_s s after ENTER; killed")
  kill "$varnholt_pid"
fi
varnholt_status=0
wait "$varnholt_pid" || varnholt_status=$?
varnholt_pid=
checker_status=0
wait "$checker_pid" || checker_status=$?

((varnholt_status == 0)) || failures+=("varnholt ended with status $varnholt_status")
if [[ -s $stderr_file ]]; then
  failures+=("varnholt wrote to standard error: $(head -c 200 "$stderr_file" | head -n 1)")
fi
output_verdict=$(cat "$work/output.verdict" 2>/dev/null || true)
if [[ $output_verdict == FAIL:* ]]; then
  failures+=("output: ${output_verdict#FAIL: }")
elif [[ $output_verdict != PASS || $checker_status != 0 ]]; then
  failures+=("the output could not be written to $output or checked (status $checker_status)")
fi
memory_verdict=$(python3 "$checker" memory --warmup "$SOAK_WARMUP_S" \
  --baseline "$SOAK_BASELINE_S" --tolerance "$SOAK_TOLERANCE_KIB" --trend "$SOAK_TREND_KIB" \
  --summary "$work/memory.figures" <"$rss_file" || true)
[[ $memory_verdict == PASS ]] || failures+=("memory: ${memory_verdict#FAIL: }")

# Figures a failed check could not give stay "?".
figure() { sed -n "s/^$1=//p" "$work/$2.figures" 2>/dev/null | grep . || echo '?'; }
containers=$(figure reports output)
run_ms=$((run_us / 1000))
rate='?'
[[ $containers == '?' ]] || rate=$(awk -v n="$containers" -v ms="$run_ms" \
  'BEGIN { printf "%.0f", n * 1000 / ms }')

echo "Soak run of $(figure serial output) (camera number $SOAK_DEVICE_NUMBER, $VARNHOLT_BIN)"
printf 'seconds run: %d.%03d\n' $((run_ms / 1000)) $((run_ms % 1000))
echo "containers reported: $containers ($rate/s);" \
     "statistics lines: $(figure statistics_lines output)"
echo "RSS (KiB): $(figure rss_warmup_end_kib memory) at warm-up end (${SOAK_WARMUP_S} s)," \
     "$(figure rss_max_kib memory) max after it, $(figure rss_end_kib memory) at end;" \
     "baseline $(figure rss_baseline_kib memory), tolerance $SOAK_TOLERANCE_KIB;" \
     "$(figure rss_last_third_min_kib memory) least in the last third, trend limit $SOAK_TREND_KIB"
echo "load average at the end: $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "files: $output, $rss_file, $stderr_file"
if ((${#failures[@]} == 0)); then
  echo PASS
  exit 0
fi
printf 'FAIL: %s\n' "${failures[@]}"
exit 1
