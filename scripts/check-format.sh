#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it.
# Run `scripts/check-format.sh --fix` to format them in place.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=(--dry-run --Werror)
[ "${1:-}" = "--fix" ] && mode=(-i)
git ls-files -z -- '*.cpp' '*.h' '*.hpp' | xargs -0 -r clang-format-14 "${mode[@]}"
