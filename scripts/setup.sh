#!/usr/bin/env bash
# Installs, idempotently, every Debian 12 package the build, the tests and the
# programs need. Safe to run again: it only calls apt-get for what is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git ca-certificates
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libcli11-dev libspdlog-dev libfmt-dev libpcre2-dev libicu-dev libgumbo-dev
  libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev clang-format-14 libssl-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
