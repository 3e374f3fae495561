#!/usr/bin/env bash
# scripts/run.sh with VEMILOTA_BIN opens a window titled "Vemilota" on the
# start screen of a virtual X display, opens a folder its standard input
# names and reports when that folder's first page is painted, and closing
# the window exits 0.
# Without a display it says so and exits 1.
#
#   run_script_test.sh VEMILOTA_PROGRAM SHOTS_DIR
set -euo pipefail
program=$1
shots=$2
root="$(cd "$(dirname "$0")/../.." && pwd)"
mkdir -p "$shots"

# No display: a message and exit 1.
set +e
message=$(env -u DISPLAY -u WAYLAND_DISPLAY VEMILOTA_BIN="$program" bash "$root/scripts/run.sh" 2>&1)
code=$?
set -e
if [ "$code" -ne 1 ] || [[ "$message" != "No display to open the Vemilota window on"* ]]; then
  echo "without a display: exit $code, said: $message" >&2
  exit 1
fi

# On a virtual display: the program reports its window once it is on
# screen, the test looks at it from outside (xwininfo, import), then asks
# the program to close its window through its standard input.
session=$(mktemp)
folders=$(mktemp -d)
trap 'rm -f "$session"; rm -rf "$folders"' EXIT
cat >"$session" <<'SESSION'
#!/usr/bin/env bash
set -euo pipefail
program=$1; shots=$2; root=$3; folders=$4
coproc APP { VEMILOTA_BIN="$program" VEMILOTA_TEST_DRIVER=1 VEMILOTA_THEME=light \
  exec bash "$root/scripts/run.sh"; }
read -r shown title page <&"${APP[0]}"
if [ "$shown" != shown ] || [ "$title" != Vemilota ] || [ "$page" != start-screen ]; then
  echo "the program said: $shown $title $page" >&2
  exit 1
fi
xwininfo -name Vemilota | grep -q 'Width: 1280' || { echo "no 1280 wide Vemilota window" >&2; exit 1; }
import -window root "$shots/run_script.png"
# A new folder opens on its outline; the program says when it is painted.
echo "open $folders/Driver.vemilota" >&"${APP[1]}"
read -r painted title page key <&"${APP[0]}"
if [ "$painted" != painted ] || [ "$page $key" != "page outline" ]; then
  echo "after open the program said: $painted $title $page $key" >&2
  exit 1
fi
echo close >&"${APP[1]}"
wait "$APP_PID"
SESSION
xvfb-run -a -s "-screen 0 1400x900x24" \
  bash "$session" "$program" "$shots" "$root" "$folders"
test -s "$shots/run_script.png"
echo "shots.run_script: the window opened on the start screen, painted an opened folder's page" \
  "and closed with exit 0"
