#!/usr/bin/env bash
# Checks the formatting, builds everything (libraries, tests and benchmarks) once
# with AddressSanitizer and UndefinedBehaviorSanitizer and warnings as errors,
# and runs every test. Then builds the Release kavrik as scripts/run.sh does
# and runs its smoke test, so that the program users run is built and started
# too. Installs missing packages first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh

bash scripts/check-format.sh

# Cached objects are found again from another checkout of the same sources.
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1

build=build/test
jobs=$(nproc)
# With 4 GiB or more for each job, g++ may let its heap grow to 1 GiB before
# it first collects its garbage (CMakeLists.txt): a tenth less compile time.
mem_kib=$(awk '/^MemTotal:/ {print $2}' /proc/meminfo)
heap_mb=
if [ "$((mem_kib / jobs))" -ge $((4 * 1024 * 1024)) ]; then heap_mb=1024; fi
# The benchmarks are built in the same tree (compiled, not run) so that they
# keep compiling without a second build of every library; scripts/bench.sh
# builds and runs them in Release.
# Each target compiles as a unity build (cmake/Modules.cmake): the shared
# headers are parsed once per batch of sources instead of once per source.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DVEMILOTA_SANITIZE=ON -DVEMILOTA_WERROR=ON -DVEMILOTA_TESTS=ON -DVEMILOTA_BENCH=ON \
  -DVEMILOTA_UNITY=ON -DVEMILOTA_COMPILER_HEAP_MB="$heap_mb"
cmake --build "$build" -j "$jobs"

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest --test-dir "$build" --output-on-failure --timeout 600 -j "$jobs"

# The sanitizer build above links kavrik differently from the Release build
# that users run; a link or start-up fault of that one fails here.
bash scripts/smoke-release.sh "$build"
