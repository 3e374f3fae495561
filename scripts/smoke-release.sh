#!/usr/bin/env bash
# Builds the Release kavrik as scripts/run.sh does (the program only) and
# checks that it starts and works: `--version`, `--help`, and one `kavrik run`
# against the tests' loopback model server that must create a file. The server
# program comes from the test tree (build/test, or the tree given as the first
# argument); it is stopped on every way out. Then runs the web page's browser
# tests of that tree against this kavrik: page races that the sanitizers'
# slowness hides show against the program users run. Called by scripts/test.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${1:-build/test}
server_program=$tree/kavrik-cli/kavrik_smoke_model_server

bash scripts/build-release.sh kavrik
kavrik=build/release/kavrik-cli/kavrik

fail() {
  echo "release smoke test: $*" >&2
  exit 1
}

status=0
version=$("$kavrik" --version) || status=$?
[ "$status" -eq 0 ] || fail "--version exited with $status"
[ "$version" = "kavrik 0.5.2" ] || fail "--version printed: $version"
help=$("$kavrik" --help) || status=$?
[ "$status" -eq 0 ] || fail "--help exited with $status"
case "$help" in
  *Usage*) ;;
  *) fail "--help printed no usage: $help" ;;
esac

tmp=$(mktemp -d)
server=
cleanup() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# The server writes its URL into a pipe: reading it waits for the server, and
# ends empty when the server could not start.
mkfifo "$tmp/url"
"$server_program" >"$tmp/url" &
server=$!
url=
read -r -t 60 url <"$tmp/url" || true
[ -n "$url" ] || fail "the model server did not start ($server_program)"

mkdir -p "$tmp/home" "$tmp/work"
printf 'Create hello.txt saying hello, then finish.\n' >"$tmp/task.md"
# A hung run fails the check instead of holding it up.
timeout 300 env -i PATH=/usr/bin:/bin HOME="$tmp/home" KAVRIK_HOME="$tmp/home/.kavrik" \
  OLLAMA_HOST="$url" NO_COLOR=1 "$kavrik" --no-start-engine run m:1b "$tmp/task.md" "$tmp/work" \
  >"$tmp/run.out" 2>&1 </dev/null || status=$?
if [ "$status" -ne 0 ]; then
  cat "$tmp/run.out" >&2
  fail "kavrik run exited with $status"
fi
if [ "$(cat "$tmp/work/hello.txt" 2>/dev/null)" != "hello from the model" ] ||
  ! grep -q '===== TASK COMPLETE =====' "$tmp/run.out"; then
  cat "$tmp/run.out" >&2
  fail "kavrik run did not create hello.txt and finish"
fi
echo "release smoke test: kavrik --version, --help and run passed"

# The browser tests take the program from KAVRIK_PAGE_PROGRAM when it is set
# (tests/web/harness.mjs); the test tree leaves them out without chromium.
KAVRIK_PAGE_PROGRAM="$PWD/$kavrik" ctest --test-dir "$tree" -R '^web_page\.' -E '^web_page\.logic$' \
  --output-on-failure --timeout 600 -j "$(nproc)"
