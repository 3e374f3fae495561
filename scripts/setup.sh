#!/usr/bin/env bash
# Installs, idempotently, every Debian 12 package the build, the tests and the
# programs need. Safe to run again: it only calls apt-get for what is missing.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build ccache pkg-config git ca-certificates
  libsqlite3-dev nlohmann-json3-dev libcurl4-openssl-dev libcpp-httplib-dev
  libcli11-dev libspdlog-dev libfmt-dev libpcre2-dev libicu-dev libgumbo-dev
  libexpected-dev libgtest-dev libgmock-dev libbenchmark-dev clang-format-14 libssl-dev
  libvips-dev python3 valgrind
  qt6-base-dev libqscintilla2-qt6-dev xvfb xauth x11-utils imagemagick
  espeak-ng sox
  qtkeychain-qt6-dev libsecret-1-0 dbus gnome-keyring libglib2.0-bin
  chromium fonts-dejavu-core
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# node and npm (for the test peers below) may come from elsewhere than Debian;
# Debian's packages are installed only when the commands are missing.
command -v node >/dev/null || missing+=(nodejs)
command -v npm >/dev/null || missing+=(npm)
if [ ${#missing[@]} -ne 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm packages the tests and the screens use, each folder pinned by its
# lock file. The install command runs in the folder only when its
# node_modules is missing or the lock changed since the last install.
root="$(cd "$(dirname "$0")/.." && pwd)"
install_pinned() {
  local folder="$1"
  shift
  local stamp="$folder/node_modules/.installed-lock.sha256"
  local lock_sum
  lock_sum="$(sha256sum "$folder/package-lock.json" | cut -d' ' -f1)"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$lock_sum" ]; then
    (cd "$folder" && "$@" --no-audit --no-fund --loglevel=error >/dev/null)
    echo "$lock_sum" >"$stamp"
  fi
}

# The MCP servers kavrik's tests start, with the node that runs them (Debian's
# node is too old for them). Not npm ci: an optional dependency of acpx has
# builds for other systems that npm leaves out of a lock file written here,
# and npm ci then refuses the lock as out of date. npm install with --no-save
# installs the locked versions and leaves the lock as it is.
install_pinned "$root/kavrik-kernel/tools/tests/peers" npm install --no-save

# The ACP agent side of the published SDK, with the node that runs it, for
# the screens library's real-peer test (the App's tests keep clear of
# kavrik's test folders).
install_pinned "$root/corvanta_app/tests/peers" npm ci

# The client side of the published MCP SDK, with the node that runs it, for
# the companion server's stdio test.
install_pinned "$root/corvanta_mcp/tests/peers" npm ci

# The typefaces the screens carry as resources. Their packages' install
# scripts report to IBM unless told not to.
install_pinned "$root/corvanta_app/fonts" env IBM_TELEMETRY_DISABLED=true npm ci
