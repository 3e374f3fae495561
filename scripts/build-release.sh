#!/usr/bin/env bash
# Configures and builds the Release tree (build/release) from which
# scripts/run.sh starts kavrik: every target, or only the targets named
# (scripts/smoke-release.sh builds the program alone). Both use this script,
# so the program the smoke test checks is the program users run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMILOTA_TESTS=OFF
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
