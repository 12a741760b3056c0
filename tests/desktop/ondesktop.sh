#!/bin/sh
# Runs a command on a desktop of its own: a virtual X server (Xvfb) on a free
# display, with the openbox window manager, both ended afterwards. Exits with
# the command's status, or with 77 (skipped) when no X server can be started
# here, saying why.
#   tests/desktop/ondesktop.sh COMMAND [ARGUMENT...]
set -u

skip() {
  echo "SKIP: no X server can be started here: $*" >&2
  exit 77
}

command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed (scripts/install-packages desktop installs it)"
for tool in openbox xprop xwininfo xdotool; do
  command -v "$tool" >/dev/null 2>&1 || { echo "ondesktop: $tool is missing (scripts/install-packages desktop)" >&2; exit 1; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/zorvaku-desktop-XXXXXX") || exit 1
xvfb_pid=""
openbox_pid=""
cleanup() {
  [ -n "$openbox_pid" ] && kill "$openbox_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

# Xvfb picks a free display itself and writes its number to the pipe; a
# colour depth of 24 bits keeps every colour exact. The screen is 1024 x 768
# unless ZORVAKU_DESKTOP_SIZE names another (WIDTHxHEIGHT).
mkfifo "$work/display"
Xvfb -displayfd 3 -screen 0 "${ZORVAKU_DESKTOP_SIZE:-1024x768}x24" -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
number=$(timeout 20 head -n 1 "$work/display")
[ -n "$number" ] || skip "Xvfb did not start: $(tail -n 3 "$work/xvfb.log" | tr '\n' ' ')"
export DISPLAY=":$number"

openbox >"$work/openbox.log" 2>&1 &
openbox_pid=$!
# The window manager is up once it has announced itself on the root window.
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
  tries=$((tries + 1))
  if [ "$tries" -ge 100 ] || ! kill -0 "$openbox_pid" 2>/dev/null; then
    echo "ondesktop: openbox did not start: $(tail -n 3 "$work/openbox.log" | tr '\n' ' ')" >&2
    exit 1
  fi
  sleep 0.1
done

"$@"
status=$?
exit "$status"
