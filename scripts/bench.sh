#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; arguments go to Google Benchmark
# (for example --benchmark_filter=Journal).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DVEMILOTA_TESTS=OFF \
  -DVEMILOTA_BENCH=ON >/dev/null
cmake --build build/bench -j "$(nproc)" --target vemilota_bench
exec build/bench/bench/vemilota_bench "$@"
