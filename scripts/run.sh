#!/usr/bin/env bash
# Builds everything (Release) and starts a program. Installs missing packages
# first.
#
#   scripts/run.sh                  opens the Vemilota window (1280x800) on its
#                                   start screen; needs a display (DISPLAY or
#                                   WAYLAND_DISPLAY)
#   scripts/run.sh kavrik           chat in ~/kavrik-work with KAVRIK_MODEL, or
#                                   else the first model the Ollama server lists
#   scripts/run.sh kavrik ARGS...   runs `kavrik ARGS...` (for example: models,
#                                   tools, run MODEL TASKFILE WORKDIR)
#
# VEMILOTA_BIN and KAVRIK_BIN name a program to start instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."

build_release() {
  bash scripts/setup.sh
  bash scripts/build-release.sh
}

if [ "${1:-}" != kavrik ]; then
  vemilota=${VEMILOTA_BIN:-}
  if [ -z "$vemilota" ]; then
    build_release
    vemilota=build/release/bin/Vemilota
  fi
  if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    echo "No display to open the Vemilota window on: run this in a desktop session," >&2
    echo "or point DISPLAY at a running X server." >&2
    exit 1
  fi
  exec "$vemilota" "$@"
fi
shift

kavrik=${KAVRIK_BIN:-}
if [ -z "$kavrik" ]; then
  build_release
  kavrik=build/release/kavrik-cli/kavrik
fi

if [ "$#" -gt 0 ]; then
  exec "$kavrik" "$@"
fi

# The model list answers both questions: is a server there, and which
# model to use when none is named.
if ! models=$("$kavrik" models 2>/dev/null); then
  server=${OLLAMA_HOST:-http://127.0.0.1:11434}
  echo "No model server answers at $server." >&2
  echo "Start one with \`ollama serve\` (and \`ollama pull qwen3:8b\` for a first model)," >&2
  echo "or point OLLAMA_HOST at a running Ollama server, then run this again." >&2
  exit 1
fi
model=${KAVRIK_MODEL:-}
if [ -z "$model" ]; then
  model=$(printf '%s\n' "$models" | awk 'NF { print $1; exit }')
fi
if [ -z "$model" ]; then
  echo "The model server lists no models: pull one (\`ollama pull qwen3:8b\`) or set KAVRIK_MODEL." >&2
  exit 1
fi

work="${HOME:-.}/kavrik-work"
mkdir -p "$work"
exec "$kavrik" chat "$model" "$work"
