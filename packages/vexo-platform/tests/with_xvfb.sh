#!/bin/sh
# Runs the given command against a private Xvfb display (no TCP, kept alive
# between clients) and ends the server by its pid.
set -eu
dir=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; rm -rf "$dir"' EXIT
Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1200x24 3>"$dir/display" >/dev/null 2>&1 &
xvfb=$!
tries=0
until [ -s "$dir/display" ]; do
  tries=$((tries + 1)); [ $tries -lt 200 ] || { echo "Xvfb did not start" >&2; exit 1; }
  sleep 0.05
done
DISPLAY=":$(cat "$dir/display")"
export DISPLAY
status=0
"$@" || status=$?
exit $status
