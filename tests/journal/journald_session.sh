#!/bin/bash
# Runs inside a private mount namespace (unshare -m), as root: a journal daemon
# of its own on tmpfs, then the staged program at $1 started twice against it.
#   run 1: three "smartd" errors and one "smartd" info entry already logged
#   run 2: two more "smartd" errors logged while the program was stopped
# After each run the cache folder is copied to cache-run1 / cache-run2.
# Exit 77: the namespace could not be set up (not root, no tmpfs).
set -u
stage="$1"

mount -t tmpfs tmpfs /run || exit 77
mkdir -p /var/log/journal && mount -t tmpfs tmpfs /var/log/journal || exit 77
# Only what this session logs: no kernel ring buffer, nothing forwarded.
mkdir -p /run/systemd/journald.conf.d
printf '[Journal]\nStorage=volatile\nReadKMsg=no\nForwardToSyslog=no\nForwardToWall=no\nForwardToConsole=no\n' \
    > /run/systemd/journald.conf.d/session.conf

/lib/systemd/systemd-journald > "$stage/journald.out" 2>&1 &
journald=$!
trap 'kill $journald 2>/dev/null; wait $journald 2>/dev/null' EXIT
for _ in $(seq 1 100); do
    [ -S /run/systemd/journal/stdout ] && [ -S /run/systemd/journal/socket ] && break
    sleep 0.1
done
[ -S /run/systemd/journal/stdout ] || { echo "journald did not start"; exit 1; }

counters="$stage/cache/$(printf %s system-event-reader-list | md5sum | cut -c1-32)"

log_smartd() {  # priority message
    echo "$2" | systemd-cat -t smartd -p "$1"
}

# Waits until journalctl shows n smartd entries, so that the program cannot
# start before journald has written them.
wait_entries() {
    for _ in $(seq 1 100); do
        [ "$(journalctl -q --no-pager -t smartd -o cat | wc -l)" -ge "$1" ] && return 0
        sleep 0.1
    done
    echo "journald did not store the entries"; exit 1
}

run_program() {  # run number
    local before=""
    [ -f "$counters" ] && before=$(md5sum < "$counters")
    "$stage/bin/talvoro" > "$stage/run$1.out" 2> "$stage/run$1.err" &
    local pid=$!
    for _ in $(seq 1 300); do
        if [ -f "$counters" ] && [ "$(md5sum < "$counters")" != "$before" ]; then break; fi
        sleep 0.1
    done
    # One more system-event cycle would need 15 s; give the cycle time to end.
    sleep 1
    kill -TERM "$pid"
    wait "$pid"
    cp -r "$stage/cache" "$stage/cache-run$1"
}

log_smartd err "smartd error 1"
log_smartd info "smartd info 1"
log_smartd err "smartd error 2"
log_smartd err "smartd error 3"
wait_entries 4
run_program 1

log_smartd err "smartd error 4"
log_smartd err "smartd error 5"
wait_entries 6
run_program 2
journalctl -q --no-pager -o json -t smartd > "$stage/journal.json"
exit 0
