#!/usr/bin/env bash
# What the dashboard costs the client: the whole process's CPU time (utime + stime from
# /proc/<pid>/stat) and resident memory over SECONDS (default 30) with no page open, then with one
# page open in headless Chromium (Chromium's own CPU is not counted). The client runs the demo
# session, stretched so that both stretches fall inside it.
#   bench/dashboard_cost.sh [BIN_DIR]      (default build/bin; needs /usr/bin/chromium)
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/bin}
seconds=${SECONDS_PER_STRETCH:-30}
port=${TANDREL_DASHBOARD_PORT:-18765}
command -v chromium >/dev/null || { echo "[bench] chromium not installed: skipped"; exit 0; }
log=$(mktemp)
TANDREL_DASHBOARD_PORT=$port "$bin/tandrel-demo" --bin-dir "$bin" --scenario scenarios/demo.json --time-scale 3 >"$log" 2>&1 &
demo=$!
browser=""
cleanup() { [ -n "$browser" ] && kill "$browser" 2>/dev/null; kill "$demo" 2>/dev/null; rm -f "$log"; }
trap cleanup EXIT
for _ in $(seq 1 120); do grep -aq "\[DASHBOARD\] http" "$log" && break; sleep 0.5; done
url=$(grep -a "\[DASHBOARD\] http" "$log" | head -1 | sed 's/.*\(http[^ ]*\).*/\1/')
[ -n "$url" ] || { echo "[bench] the client printed no dashboard address"; exit 1; }
pid=$(ss -ltnpH "sport = :$port" | sed -n 's/.*pid=\([0-9]*\).*/\1/p' | head -1)
[ -n "$pid" ] || { echo "[bench] no process listens on $port"; exit 1; }
ticks=$(getconf CLK_TCK)
cpu() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
rss() { awk '/VmRSS/ {print $2}' "/proc/$pid/status"; }
measure() {
  local before after
  before=$(cpu); sleep "$seconds"; after=$(cpu)
  awk -v d=$((after - before)) -v t="$ticks" -v s="$seconds" 'BEGIN {printf "%.2f", 100 * d / t / s}'
}
sleep 5
idle=$(measure); idle_rss=$(rss)
chromium --headless --no-sandbox --disable-gpu --user-data-dir="$(mktemp -d)" "$url" >/dev/null 2>&1 &
browser=$!
sleep 3
watched=$(measure); watched_rss=$(rss)
echo "[bench] dashboard cost over ${seconds} s (whole client process, $bin):"
echo "[bench]   no page open:  CPU ${idle} % of one core, resident ${idle_rss} kB"
echo "[bench]   one page open: CPU ${watched} % of one core, resident ${watched_rss} kB"
