#!/usr/bin/env bash
# The program beside Debian's prometheus-node-exporter, both asked for their
# data every 5 s as in daily use: the program with its page open (a client
# posting "doSyncData" every 5 s, as the page polls), the exporter scraped
# every 5 s. Both run side by side for the same window, among enough sleeping
# processes to make the machine's process count reach a target (1,000 by
# default), in one private mount and network namespace (their own /tmp and
# loopback: the program's fixed port 18180 and lock file meet no other run).
# CPU is read from /proc/<pid>/stat (user + system ticks) at both ends of the
# window; the script prints both figures and the program's share of the
# exporter's.
#
# Usage (as root, for unshare and the package install):
#   bench/compare_exporter.sh <stage dir> [window seconds] [process count]
# A stage dir holds bin/talvoro and etc/ (build-*/stage; a RelWithDebInfo
# build without sanitizers gives the figures that matter).
set -euo pipefail
cd "$(dirname "$0")/.."
STAGE=$(realpath "$1")
WINDOW=${2:-300}
TARGET=${3:-1000}
[ -x "$STAGE/bin/talvoro" ] || { echo "no $STAGE/bin/talvoro" >&2; exit 2; }
bash scripts/install-deps.sh --bench
EXPORTER=/usr/bin/prometheus-node-exporter
[ -x "$EXPORTER" ] || { echo "no $EXPORTER" >&2; exit 2; }

unshare -m -n bash -s "$STAGE" "$WINDOW" "$TARGET" "$EXPORTER" <<'INNER'
set -euo pipefail
STAGE=$1 WINDOW=$2 TARGET=$3 EXPORTER=$4
mount -t tmpfs -o mode=1777 tmpfs /tmp
ip link set lo up
ROOT=/tmp/stage
mkdir -p "$ROOT/bin" "$ROOT/cache"
cp "$STAGE/bin/talvoro" "$ROOT/bin/"
cp -r "$STAGE/etc" "$ROOT/etc"
[ -d "$STAGE/ui/talvoro" ] && mkdir -p "$ROOT/ui" && cp -r "$STAGE/ui/talvoro" "$ROOT/ui/talvoro"
printf '{"app_settings":{"auto_update":0}}\n' > "$ROOT/cache/settings"

PIDS=()
cleanup() {
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# Sleeping processes up to the target count (the machine's own count included).
count_processes() { local pids=(/proc/[0-9]*); echo "${#pids[@]}"; }
have=$(count_processes)
for _ in $(seq 1 $((TARGET > have ? TARGET - have : 0))); do
  sleep 100000 &
  PIDS+=($!)
done

"$ROOT/bin/talvoro" > "$ROOT/console" 2>&1 &
PROGRAM=$!
PIDS+=($PROGRAM)
"$EXPORTER" --web.listen-address=127.0.0.1:19100 > /tmp/exporter.log 2>&1 &
EXPORTER_PID=$!
PIDS+=($EXPORTER_PID)
for _ in $(seq 1 150); do
  curl -s -m 1 -o /dev/null -X POST -d '' http://127.0.0.1:18180/bridge/doSyncData/ &&
    curl -s -m 1 -o /dev/null http://127.0.0.1:19100/metrics && break
  sleep 0.2
done

# The two clients: one request each every 5 s.
( while :; do curl -s -m 4 -o /dev/null -X POST -H 'Content-Type: text/plain' -d '' \
      http://127.0.0.1:18180/bridge/doSyncData/ || true; sleep 5; done ) &
PIDS+=($!)
( while :; do curl -s -m 4 -o /dev/null http://127.0.0.1:19100/metrics || true; sleep 5; done ) &
PIDS+=($!)

ticks() { awk '{ sub(/.*\) /, ""); split($0, f, " "); print f[12] + f[13] }' "/proc/$1/stat"; }
HZ=$(getconf CLK_TCK)
sleep 20  # the first cycles, collector tiers and caches
P0=$(ticks $PROGRAM); E0=$(ticks $EXPORTER_PID); S0=$(date +%s.%N)
sleep "$WINDOW"
P1=$(ticks $PROGRAM); E1=$(ticks $EXPORTER_PID); S1=$(date +%s.%N)
kill -0 $PROGRAM 2>/dev/null || { echo "the program ended:" >&2; cat "$ROOT/console" >&2; exit 1; }

echo "processes=$(count_processes)"
echo "window_seconds=$(echo "$S1 - $S0" | bc)"
echo "program_cpu_seconds=$(echo "scale=3; ($P1 - $P0) / $HZ" | bc)"
echo "exporter_cpu_seconds=$(echo "scale=3; ($E1 - $E0) / $HZ" | bc)"
if [ $((E1 - E0)) -gt 0 ]; then
  echo "ratio=$(echo "scale=3; ($P1 - $P0) / ($E1 - $E0)" | bc)"
else
  echo "ratio=unavailable (the exporter used no measurable CPU)"
fi
INNER
