#!/usr/bin/env bash
# Installs the dependencies, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs the whole test suite.
#
# The suite runs in a private mount and network namespace: /tmp is a fresh,
# empty tmpfs (Debian 13's default, and what many CI runners have) and only the
# loopback interface is up (a container, a machine without a LAN). So no test
# can come to rely on the outer /tmp, on a file system's listing order or on a
# LAN address, and the fixed port 18180 and /tmp/talvoro.lock of the suite never
# meet those of another run on the same machine. Everything the suite needs
# (build tree, staged layout, fixtures) lives in the source tree, outside /tmp.
# Where the namespaces cannot be made (not root, or a container that forbids
# them) the suite runs on the machine's own /tmp and network, and says so.
#
# TALVORO_TEST_JOBS sets ctest's parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DTALVORO_SANITIZE=ON
cmake --build build-test -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
jobs="${TALVORO_TEST_JOBS:-$(nproc)}"

isolate='mount -t tmpfs -o mode=1777 tmpfs /tmp && ip link set lo up'
if unshare -m -n sh -c "$isolate" 2>/dev/null; then
  echo "scripts/test.sh: running the suite with a fresh tmpfs on /tmp and only the loopback interface"
  exec unshare -m -n sh -c "$isolate"' && exec ctest --test-dir build-test --output-on-failure -j"$0"' "$jobs"
fi
echo "scripts/test.sh: cannot make a private mount and network namespace (unshare -m -n not permitted);" \
     "running the suite on this machine's own /tmp and network" >&2
ctest --test-dir build-test --output-on-failure -j"$jobs"
