#!/usr/bin/env bash
# Installs every build, run and test dependency from Debian's packages.
# Debian 12, as root. Safe to run again: asks dpkg first and runs apt-get
# (update, then install) only when a package is missing, and then only for the
# missing ones; a fresh machine gets everything from the same command.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
# libwxgtk3.2-dev carries wx-config and the base library's headers; the program
# links only the base library (wx_baseu), never the GUI.
PACKAGES=(
  build-essential cmake pkg-config
  libwxgtk3.2-dev
  libcpp-httplib-dev libmicrohttpd-dev nlohmann-json3-dev
  libcurl4-openssl-dev libssl-dev libsystemd-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  pciutils pci.ids util-linux systemd-journal-remote systemd
  procps sysstat curl ca-certificates openssl iproute2
  chromium nodejs libjs-dygraphs
)
# With --bench also what the benches compare the program with (never on a
# plain test run: the exporter's package starts a service where it can).
BENCH_PACKAGES=(prometheus-node-exporter)
if [ "${1:-}" = "--bench" ]; then
  PACKAGES+=("${BENCH_PACKAGES[@]}")
fi
missing=()
for package in "${PACKAGES[@]}"; do
  status="$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)"
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
if [ "${#missing[@]}" -eq 0 ]; then
  exit 0
fi
echo "Installing missing packages: ${missing[*]}"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
