#!/usr/bin/env bash
# Runs the given command against a throwaway Secret Service: a private D-Bus
# session holding a gnome-keyring daemon whose login keyring lives in a
# temporary home, unlocked with a throwaway password. The command finds
# VEMILOTA_KEYRING=1 set; when the service cannot be started it runs with
# VEMILOTA_KEYRING_SKIP set to the reason instead, so the test says why it
# skipped. The daemon ends with the private session.
set -uo pipefail

if [ -z "${VEMILOTA_KEYRING_INNER:-}" ]; then
  if ! command -v dbus-run-session >/dev/null; then
    VEMILOTA_KEYRING_SKIP="dbus-run-session is missing (Debian package dbus)" exec "$@"
  fi
  export VEMILOTA_KEYRING_INNER=1
  exec dbus-run-session -- "$0" "$@"
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

reason=""
if ! command -v gnome-keyring-daemon >/dev/null; then
  reason="gnome-keyring-daemon is missing (Debian package gnome-keyring)"
elif ! printf 'throwaway' | gnome-keyring-daemon --daemonize --unlock --components=secrets \
    >/dev/null 2>"$home/daemon.log"; then
  reason="gnome-keyring-daemon could not start: $(tr '\n' ' ' <"$home/daemon.log")"
elif ! gdbus wait --session --timeout 30 org.freedesktop.secrets; then
  reason="gnome-keyring-daemon never offered the Secret Service on the session bus"
fi
if [ -n "$reason" ]; then
  echo "with_keyring.sh: $reason" >&2
  export VEMILOTA_KEYRING_SKIP="$reason"
else
  export VEMILOTA_KEYRING=1
fi
"$@"
