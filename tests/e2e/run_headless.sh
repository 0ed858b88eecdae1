#!/usr/bin/env bash
# Runs a command on a private X server and, unless --no-bus is given, a private session bus.
# The server picks its own free display number (-displayfd), so runs in parallel never share
# one, as two `xvfb-run -a` started at once can.
#   run_headless.sh [--no-bus] -- command [args...]
set -euo pipefail

with_bus=1
while (($#)); do
  case "$1" in
    --no-bus) with_bus=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
(($#)) || { echo "usage: $0 [--no-bus] -- command [args...]" >&2; exit 2; }

fifo_dir=$(mktemp -d)
trap 'kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; rm -rf "$fifo_dir"' EXIT
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo_dir/display" 2>"$fifo_dir/xvfb.log" &
xvfb_pid=$!
if ! read -r -t 20 number <"$fifo_dir/display"; then
  echo "run_headless: Xvfb did not start:" >&2
  cat "$fifo_dir/xvfb.log" >&2
  exit 1
fi
export DISPLAY=":$number"
# The accessibility bus is of no use here and slows every GTK start.
export NO_AT_BRIDGE=1
# The private server makes this an X11 session, whatever session the command was started from;
# a test that plays a Wayland session says so itself.
export XDG_SESSION_TYPE=x11
unset WAYLAND_DISPLAY

set +e
if ((with_bus)); then
  dbus-run-session -- "$@"
else
  "$@"
fi
status=$?
exit "$status"
