#!/usr/bin/env bash
# Builds everything (Release) and starts what runs so far. Installs missing
# packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMILOTA_TESTS=OFF
cmake --build "$build" -j "$(nproc)"

if [ -x "$build/kavrik-cli/kavrik" ]; then
  exec "$build/kavrik-cli/kavrik" "$@"
fi
echo "Built the libraries in $build. No program starts yet: the desktop program and"
echo "the kavrik command line arrive with their components."
