#!/usr/bin/env bash
# Installs the dependencies, builds the program and runs it in place.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTALVORO_TESTS=OFF -DTALVORO_BENCH=OFF
cmake --build build -j"$(nproc)"
exec build/stage/bin/talvoro "$@"
