#!/usr/bin/env bash
# Configures and builds the Release tree (build/release) from which
# scripts/run.sh starts kavrik: every target, or only the targets named
# (scripts/smoke-release.sh builds the program alone). Both use this script,
# so the program the smoke test checks is the program users run. It compiles
# as a unity build, like the test tree, so that the sources are combined the
# same way in the program users run as in the one the tests check, and the
# build takes about a third of the time.
set -euo pipefail
cd "$(dirname "$0")/.."
build=build/release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMILOTA_TESTS=OFF \
  -DVEMILOTA_UNITY=ON
targets=()
for target in "$@"; do targets+=(--target "$target"); done
cmake --build "$build" -j "$(nproc)" "${targets[@]}"
