#!/usr/bin/env bash
# What the dashboard costs the client: the whole process's CPU time (utime + stime from
# /proc/<pid>/stat) and resident memory over SECONDS_PER_STRETCH (default 30) seconds, three
# times: with the dashboard off, on with no page open, and on with one page open in headless
# Chromium (Chromium's own CPU is not counted). The client runs the demo session, stretched so that
# the stretches fall inside it.
#   bench/dashboard_cost.sh [BIN_DIR]      (default build/bin; needs /usr/bin/chromium)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
seconds=${SECONDS_PER_STRETCH:-30}
port=${BENCH_DASHBOARD_PORT:-18765}
command -v chromium >/dev/null || { echo "[bench] chromium not installed: skipped"; exit 0; }
ticks=$(getconf CLK_TCK)
log=$(mktemp)
profile=$(mktemp -d)
demo=""
browser=""
cleanup() {
  if [ -n "$browser" ]; then kill "$browser" 2>/dev/null; wait "$browser" 2>/dev/null || true; fi
  if [ -n "$demo" ]; then kill "$demo" 2>/dev/null; wait "$demo" 2>/dev/null || true; fi
  rm -rf "$log" "$profile" 2>/dev/null || true
}
trap cleanup EXIT

# Starts the demo with the dashboard on `$1` (0: off) and sets `client` to the client's pid.
start_demo() {
  : >"$log"
  TANDREL_DASHBOARD_PORT=$1 "$bin/tandrel-demo" --bin-dir "$bin" --scenario scenarios/demo.json --time-scale 3 >"$log" 2>&1 &
  demo=$!
  client=""
  for _ in $(seq 1 120); do
    client=$(ps --ppid "$demo" -o pid=,comm= 2>/dev/null | awk '$2 == "tandrel" {print $1}' || true)
    [ -n "$client" ] && grep -aq "TRADING TANDREL ACTIVE" "$log" && break
    sleep 0.5
  done
  [ -n "$client" ] || { echo "[bench] the client did not start"; exit 1; }
}
stop_demo() { kill "$demo" 2>/dev/null; wait "$demo" 2>/dev/null || true; demo=""; }
cpu() { awk '{print $14 + $15}' "/proc/$client/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$client/status"; }
measure() {
  local before after
  before=$(cpu); sleep "$seconds"; after=$(cpu)
  awk -v d=$((after - before)) -v t="$ticks" -v s="$seconds" -v r="$(rss)" \
    'BEGIN {printf "CPU %.2f %% of one core, resident %.1f MB", 100 * d / t / s, r / 1024}'
}

start_demo 0
sleep 5
off=$(measure)
stop_demo

start_demo "$port"
url=$(grep -a "\[DASHBOARD\] http" "$log" | head -1 | sed 's/.*\(http[^ ]*\).*/\1/')
[ -n "$url" ] || { echo "[bench] the client printed no dashboard address"; exit 1; }
sleep 5
idle=$(measure)
chromium --headless --no-sandbox --disable-gpu --user-data-dir="$profile" "$url" >/dev/null 2>&1 &
browser=$!
sleep 3
watched=$(measure)
echo "[bench] the client during the demo session, ${seconds} s each ($bin):"
echo "[bench]   dashboard off:           $off"
echo "[bench]   dashboard, no page open: $idle"
echo "[bench]   dashboard, one page:     $watched"
