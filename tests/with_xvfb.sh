#!/usr/bin/env bash
# Runs a command with DISPLAY set to a private X server on a free display
# number, and stops that server (by its own pid) when the command ends.
set -u
# Wine starts its desktop process with the display of the first program that
# needs one: end the prefix's wineserver (started without a display, perhaps
# to last), so that this command's programs start a fresh one.
if [ -n "${WINEPREFIX:-}" ] && command -v wineserver >/dev/null; then
  wineserver -k >/dev/null 2>&1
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
      wineserver -k >/dev/null 2>&1
      wineserver -w
    fi
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null
    # A prefix of ./run test's pool gets its lasting server back, without
    # the display that is gone now.
    if [ -n "${ZORWEX_WINE_POOL:-}" ]; then
      env -u DISPLAY bash "$(dirname "${BASH_SOURCE[0]}")/../cmake/wine-slot.sh" --lasting-server
    fi
    exit $rc
  fi
done
echo "with_xvfb.sh: no free display for Xvfb" >&2
exit 1
