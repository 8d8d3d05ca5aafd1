#!/bin/sh
# Runs the given command on a private session bus with gnome-keyring's secret
# service unlocked, in a temporary HOME; ends the daemon by its pid.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
exec dbus-run-session -- sh -c '
  printf pw | gnome-keyring-daemon --unlock --components=secrets --foreground >/dev/null 2>&1 &
  daemon=$!
  # Wait until the daemon owns the Secret Service name on this bus.
  tries=0
  until dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
        string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; do
    tries=$((tries + 1)); [ $tries -lt 100 ] || { echo "gnome-keyring did not start" >&2; kill $daemon; exit 1; }
    sleep 0.05
  done
  status=0
  "$@" || status=$?
  kill $daemon 2>/dev/null || true
  wait $daemon 2>/dev/null || true
  exit $status
' sh "$@"
