#!/usr/bin/env bash
# Builds Veltrim (installing what is missing) and starts it on $DISPLAY.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
"$here/setup.sh" --target veltrim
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
