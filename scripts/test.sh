#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# warnings as errors, and runs every test. Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

build=build/test
jobs=$(nproc)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVEMILOTA_SANITIZE=ON -DVEMILOTA_WERROR=ON -DVEMILOTA_TESTS=ON
cmake --build "$build" -j "$jobs"

# The benchmarks are built (not run) so that they keep compiling. g++ 12's
# optimiser reports false warnings inside libstdc++ in Release builds
# (-Wmaybe-uninitialized), so no -Werror here.
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DVEMILOTA_TESTS=OFF -DVEMILOTA_BENCH=ON >/dev/null
cmake --build build/bench -j "$jobs" --target vemilota_bench

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$jobs"
