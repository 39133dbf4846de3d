#!/bin/bash
# Resident size and CPU of the staged program: after start, after some minutes
# of cycles and after 10,000 "doSyncData" requests.
#   flock /tmp/talvoro-shared.flock scripts/measure-memory.sh build-rel/stage <label> <minutes>
# The program takes the real lock file /tmp/talvoro.lock and port 18180, hence
# the flock. Figures go to standard output and to <label>.txt in the run folder.
set -u
if [ $# -ne 3 ]; then
    echo "usage: $0 <stage folder> <label> <minutes>" >&2
    exit 2
fi
stage=$1; label=$2; minutes=$3
run=$(mktemp -d /tmp/talvoro-measure-XXXXXX)
cp -r "$stage"/. "$run"/
rm -rf "$run/cache"; mkdir -p "$run/cache"
printf '{"app_settings":{"auto_update":0}}' > "$run/cache/settings"
out=$run/$label.txt

status() {
    local pid=$1 tag=$2
    echo "$tag VmRSS_kB=$(awk '/^VmRSS/{print $2}' /proc/$pid/status)" \
        "RssAnon_kB=$(awk '/^RssAnon/{print $2}' /proc/$pid/status)" \
        "cpu_ticks=$(awk '{print $14+$15}' /proc/$pid/stat)" \
        "cycles=$(grep -c 'Processing time' "$run/console.txt") t=$(date +%s)" | tee -a "$out"
}

"$run/bin/talvoro" -d > "$run/console.txt" 2>&1 &
pid=$!
echo "pid $pid run $run" | tee -a "$out"
sleep 20
status $pid start
sleep $((minutes * 60))
status $pid after_cycles
python3 - <<'PY' | tee -a "$out"
import http.client, time
c = http.client.HTTPConnection("127.0.0.1", 18180, timeout=10)
t = time.time(); ok = 0; size = 0
for i in range(10000):
    c.request("POST", "/bridge/doSyncData/", body="", headers={"Content-Type": "application/json"})
    r = c.getresponse(); b = r.read(); size = len(b); ok += r.status == 200
print("requests_ok", ok, "last_answer_bytes", size, "seconds", round(time.time() - t, 1))
PY
status $pid after_requests
kill $pid
wait $pid
echo "exit $?" | tee -a "$out"
