#!/usr/bin/env bash
# Installs every build, run and test dependency from Debian's packages.
# Debian 12, as root. Safe to run again.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
# libwxgtk3.2-dev carries wx-config and the base library's headers; the program
# links only the base library (wx_baseu), never the GUI.
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake pkg-config \
  libwxgtk3.2-dev \
  libcpp-httplib-dev nlohmann-json3-dev \
  libcurl4-openssl-dev libssl-dev libsystemd-dev \
  libgtest-dev libgmock-dev googletest libbenchmark-dev \
  pciutils pci.ids util-linux systemd-journal-remote systemd \
  procps sysstat curl ca-certificates openssl iproute2 \
  chromium nodejs libjs-dygraphs >/dev/null
