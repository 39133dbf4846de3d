#!/usr/bin/env bash
# Two staged builds of the program side by side, each in a network and mount
# namespace of its own (its own loopback for the fixed ports, its own /tmp for
# the lock file), both servers running (the LAN server on 18181):
#   1. the program's CPU over a window with a page polling "doSyncData" every
#      5 s on a kept-alive connection, against the same build without a page;
#   2. the program's CPU per "doSyncData" request over the loopback (new
#      connection per request, and kept alive for the builds that answer a
#      kept-alive request at once), less its idle CPU over the same time;
#   3. resident size with both servers running, then after 100,000 requests.
# All four programs of part 1 run at the same time, then both of parts 2-3.
#
# Usage (as root, for unshare):
#   bench/web/compare_servers.sh <old stage dir> <new stage dir> [window seconds] [requests]
# A stage dir holds bin/talvoro, etc/ and ui/talvoro/ (build-*/stage).
set -euo pipefail
OLD=$(realpath "$1")
NEW=$(realpath "$2")
WINDOW=${3:-180}
REQUESTS=${4:-100000}
# Outside /tmp: each namespace mounts a /tmp of its own.
OUT=$(mktemp -d /var/tmp/talvoro-web-compare-XXXXXX)
mkdir -p "$OUT/old" "$OUT/new"
cp -r "$OLD/bin" "$OLD/etc" "$OLD/ui" "$OUT/old/"
cp -r "$NEW/bin" "$NEW/etc" "$NEW/ui" "$OUT/new/"
OLD=$OUT/old
NEW=$OUT/new

# One program in its own namespaces; prints "key=value" lines.
#   run_one <stage> <mode: idle|page|requests>
run_one() {
  unshare -m -n bash -s "$1" "$2" "$WINDOW" "$REQUESTS" <<'INNER'
set -euo pipefail
STAGE=$1 MODE=$2 WINDOW=$3 REQUESTS=$4
mount -t tmpfs tmpfs /tmp
ip link set lo up
ROOT=/tmp/stage
mkdir -p "$ROOT/bin" "$ROOT/cache" "$ROOT/ui"
cp "$STAGE/bin/talvoro" "$ROOT/bin/"
cp -r "$STAGE/etc" "$ROOT/etc"
cp -r "$STAGE/ui/talvoro" "$ROOT/ui/talvoro"
printf '{"app_settings":{"auto_update":0,"web_interface_enable":true,"web_interface_port":"18181"}}\n' > "$ROOT/cache/settings"
"$ROOT/bin/talvoro" > "$ROOT/console" 2>&1 &
PID=$!
trap 'kill $PID 2>/dev/null; wait $PID 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  curl -s -m 1 -o /dev/null -X POST -d '' http://127.0.0.1:18180/bridge/doSyncData/ && break
  sleep 0.2
done
ticks() { awk '{ sub(/.*\) /, ""); split($0, f, " "); print f[12] + f[13] }' "/proc/$PID/stat"; }
rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$PID/status"; }
HZ=$(getconf CLK_TCK)
sleep 15  # the first cycles and collector tiers
case "$MODE" in
  idle|page)
    if [ "$MODE" = page ]; then
      node -e '
        const http = require("http");
        const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
        const poll = () => http.request({ host: "127.0.0.1", port: 18180, path: "/bridge/doSyncData/", method: "POST", agent,
            headers: { "Content-Type": "text/plain", "Content-Length": 0 } }, (res) => res.resume()).on("error", () => {}).end();
        poll();
        setInterval(poll, 5000);
        setTimeout(() => process.exit(0), Number(process.argv[1]) * 1000);' "$WINDOW" &
      CLIENT=$!
    fi
    T0=$(ticks); S0=$(date +%s.%N)
    sleep "$WINDOW"
    T1=$(ticks); S1=$(date +%s.%N)
    [ "$MODE" = page ] && wait $CLIENT || true
    echo "cpu_percent=$(echo "scale=4; 100 * ($T1 - $T0) / $HZ / ($S1 - $S0)" | bc)"
    echo "rss_kb=$(rss)"
    ;;
  requests)
    # Idle CPU rate first, to take the processing cycles out of the request cost.
    T0=$(ticks); S0=$(date +%s.%N); sleep 20; T1=$(ticks); S1=$(date +%s.%N)
    IDLE_RATE=$(echo "scale=6; ($T1 - $T0) / $HZ / ($S1 - $S0)" | bc)
    echo "rss_kb_start=$(rss)"
    measure() {  # <label> <count> <curl options...>
      local label=$1 count=$2; shift 2
      local t0 s0 t1 s1 ok
      t0=$(ticks); s0=$(date +%s.%N)
      ok=$(curl -s -X POST -d '' "$@" -w '%{http_code}\n' -o /dev/null \
             "http://127.0.0.1:18180/bridge/doSyncData/?[1-$count]" | grep -c '^200$' || true)
      t1=$(ticks); s1=$(date +%s.%N)
      echo "${label}_ok=$ok/$count"
      echo "${label}_ms_per_request=$(echo "scale=4; 1000 * (($t1 - $t0) / $HZ - $IDLE_RATE * ($s1 - $s0)) / $count" | bc)"
      echo "${label}_wall_ms_per_request=$(echo "scale=4; 1000 * ($s1 - $s0) / $count" | bc)"
    }
    measure close 10000 -H 'Connection: close'
    echo "rss_kb_after_10000=$(rss)"
    measure keepalive 200
    REST=$((REQUESTS - 10200))
    [ "$REST" -gt 0 ] && curl -s -X POST -d '' -H 'Connection: close' -o /dev/null \
        "http://127.0.0.1:18180/bridge/doSyncData/?[1-$REST]" > /dev/null
    echo "rss_kb_after_$REQUESTS=$(rss)"
    ;;
esac
INNER
}

echo "window ${WINDOW}s, results in $OUT"
run_one "$OLD" idle > "$OUT/old-idle" & run_one "$OLD" page > "$OUT/old-page" &
run_one "$NEW" idle > "$OUT/new-idle" & run_one "$NEW" page > "$OUT/new-page" &
wait
run_one "$OLD" requests > "$OUT/old-requests" & run_one "$NEW" requests > "$OUT/new-requests" &
wait
for f in old-idle old-page new-idle new-page old-requests new-requests; do
  echo "== $f"
  cat "$OUT/$f"
done
