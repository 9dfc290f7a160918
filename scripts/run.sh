#!/usr/bin/env bash
# Builds Veltrim (installing what is missing) and starts it on $DISPLAY.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
# The build speaks only when it did something: its output is shown when a
# step failed (always, on stderr) or when something was installed or rebuilt;
# a start on an up-to-date build is quiet.
log=$(mktemp)
if ! "$here/setup.sh" --target veltrim >"$log" 2>&1; then
  cat "$log" >&2
  rm -f "$log"
  exit 1
fi
if ! grep -qx 'ninja: no work to do.' "$log"; then
  cat "$log"
fi
rm -f "$log"
if [[ -z "${DISPLAY:-}" ]]; then
  cat >&2 <<'MSG'
Veltrim needs an X display, and $DISPLAY is not set.
Start it from a terminal inside your X11 desktop session, or point it at a
display, for example:  DISPLAY=:0 scripts/run.sh
To try it without a desktop:  Xvfb :99 & DISPLAY=:99 scripts/run.sh
MSG
  exit 1
fi
if ! xdpyinfo >/dev/null 2>&1; then
  echo "Cannot open the X display $DISPLAY. Check that the X server runs and that you may connect to it (xhost, XAUTHORITY)." >&2
  exit 1
fi
exec "$top/build/${VELTRIM_PRESET:-default}/src/veltrim" "$@"
