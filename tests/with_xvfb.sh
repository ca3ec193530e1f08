#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private X server on a free display
# number, and stops that server (by its own pid) when the command ends.
set -u
# Wine starts its desktop process with the display of the first program that
# needs one: wait for an earlier test's wineserver (started without a
# display) to end, so that this command's programs start a fresh one.
if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null; then
  wineserver -w
fi
for n in $(seq 90 140); do
  [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ] && continue
  Xvfb ":${n}" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 1 50); do
    [ -e "/tmp/.X11-unix/X${n}" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$xvfb_pid" 2>/dev/null; then
    export DISPLAY=":${n}"
    "$@"
    rc=$?
    # Likewise the desktop must not outlive the display it was started on.
    if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null; then
      wineserver -w
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    exit $rc
  fi
done
echo "with_xvfb.sh: no free display for Xvfb" >&2
exit 1
