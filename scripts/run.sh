#!/usr/bin/env bash
# Builds everything (Release) and starts kavrik. Installs missing packages
# first.
#
#   scripts/run.sh              chat in ~/kavrik-work with KAVRIK_MODEL, or else
#                               the first model the Ollama server lists
#   scripts/run.sh ARGS...      runs `kavrik ARGS...` (for example: models, tools,
#                               run MODEL TASKFILE WORKDIR)
#
# KAVRIK_BIN names a kavrik program to start instead of building one.
set -euo pipefail
cd "$(dirname "$0")/.."

kavrik=${KAVRIK_BIN:-}
if [ -z "$kavrik" ]; then
  bash scripts/setup.sh
  bash scripts/build-release.sh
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
