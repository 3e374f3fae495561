#!/usr/bin/env bash
# Builds the libFuzzer targets under fuzz/ with clang (every library
# instrumented, AddressSanitizer and UndefinedBehaviorSanitizer on) in
# build/fuzz, then runs each for the given number of seconds from its seed
# corpus in fuzz/corpus/<name>/. New inputs the fuzzer finds go to
# build/fuzz/corpus/<name>/, crashes to build/fuzz/crashes/<name>/; the seeds
# in the repository are never changed.
#
#   scripts/fuzz.sh [seconds per target, default 60] [target names...]
#   scripts/fuzz.sh --build-only      compiles the targets and runs nothing
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=60
build_only=0
if [[ "${1:-}" == "--build-only" ]]; then
  build_only=1
  shift
elif [[ "${1:-}" =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi

build=build/fuzz
flags="-g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=None \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DVEMILOTA_FUZZ=ON -DVEMILOTA_TESTS=OFF -DVEMILOTA_BENCH=OFF -DVEMILOTA_UNITY=ON >/dev/null
cmake --build "$build" -j "${FUZZ_JOBS:-$(nproc)}" --target fuzz_targets
[[ $build_only == 1 ]] && exit 0

if [[ $# -eq 0 ]]; then
  set -- $(cd fuzz/corpus && ls)
fi
failed=()
for name in "$@"; do
  corpus="$build/corpus/$name"
  crashes="$build/crashes/$name"
  mkdir -p "$corpus" "$crashes"
  echo "== $name: ${seconds}s"
  if ! "$build/fuzz/${name}_fuzz" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$crashes/" \
      "$corpus" "fuzz/corpus/$name"; then
    failed+=("$name")
  fi
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "fuzz: crashes in ${failed[*]} (inputs under $build/crashes/)" >&2
  exit 1
fi
