#!/usr/bin/env bash
# Runs a command on a private virtual X display 1920x1080, with a compositing
# manager and a tray host unless told otherwise, and a PulseAudio server with
# a null sink ("system audio") and a sine source (a microphone).
# Usage: scripts/with-x.sh [--no-compositor] [--no-tray] [--no-sound] [--size WxH] -- command...
#
# Nothing of the desktop it is started from reaches the command: the
# environment is emptied but for the variables below, and the command gets
# its own home and XDG folders, the C.UTF-8 locale, the fonts of the
# project's packages only, session and system message buses of its own that
# start no services, a sound server of its own, and an `xdg-open` that opens
# nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

# Kept: what names the user, the terminal and the temporary folder, and the
# settings of the tests, the sanitizers and ctest themselves. Programs are
# the system's (Debian's), not others the user put first on the PATH.
for name in $(compgen -e); do
  case "$name" in
    TERM | TMPDIR | USER | LOGNAME | SHELL) ;;
    VELTRIM_* | GTEST_* | CTEST_* | ASAN_OPTIONS | LSAN_OPTIONS | UBSAN_OPTIONS) ;;
    *) unset "$name" ;;
  esac
done
export PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 TZ=UTC
compositor=1 tray=1 sound=1 size=1920x1080
while [[ $# -gt 0 ]]; do
  case "$1" in
    --no-compositor) compositor=0 ;;
    --no-tray) tray=0 ;;
    --no-sound) sound=0 ;;
    --size) size=$2; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
  shift
done

work=$(mktemp -d /tmp/veltrim-x.XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

home="$work/home"
export HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
  XDG_STATE_HOME="$home/.local/state" XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/runtime" \
  XDG_CONFIG_DIRS=/etc/xdg XDG_DATA_DIRS=/usr/local/share:/usr/share
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CACHE_HOME"
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

# Opening a file, a folder or a web page goes nowhere: the address is
# written down instead of starting the machine's file manager or browser.
mkdir -p "$work/bin"
export VELTRIM_TEST_OPENED="$work/opened"
cat >"$work/bin/xdg-open" <<'OPEN'
#!/bin/sh
printf '%s\n' "$*" >>"$VELTRIM_TEST_OPENED"
OPEN
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"

# The fonts of the project's packages only, whatever else is installed.
export FONTCONFIG_FILE="$top/tests/support/fonts.conf"

# PulseAudio clients never start a server of their own.
printf 'autospawn = no\n' >"$work/pulse-client.conf"
export PULSE_CLIENTCONFIG="$work/pulse-client.conf"

# Session and system buses with the tests' configuration: no service folders,
# so no call starts a program (a file manager, a notification daemon).
start_bus() {
  dbus-daemon --config-file="$top/tests/support/private-bus.conf" --nofork --nopidfile \
    --address="unix:path=$work/$1" >"$work/$1.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 200); do [[ -S "$work/$1" ]] && return; sleep 0.05; done
  echo "dbus-daemon did not start" >&2
  cat "$work/$1.log" >&2
  exit 1
}
start_bus session-bus
start_bus system-bus
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/session-bus" DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus"
# Tells the test programs that their environment is the tests' own.
export VELTRIM_TEST_ENVIRONMENT=1

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 600); do [[ -s "$work/display" ]] && break; sleep 0.05; done
[[ -s "$work/display" ]] || { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"

if ((compositor)); then
  xcompmgr -n >"$work/xcompmgr.log" 2>&1 &
  pids+=($!)
fi
if ((tray)); then
  trayer --edge top --align right --widthtype pixel --width 120 --height 28 --transparent false >"$work/trayer.log" 2>&1 &
  pids+=($!)
fi
if ((sound)) && command -v pulseaudio >/dev/null; then
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no -n \
    -L "module-native-protocol-unix auth-anonymous=1" \
    -L "module-null-sink sink_name=veltrim_null sink_properties=device.description=System_Audio" \
    -L "module-sine-source source_name=veltrim_sine frequency=440" \
    >"$work/pulse.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 300); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl info >/dev/null 2>&1 || { echo "PulseAudio did not start" >&2; cat "$work/pulse.log" >&2; exit 1; }
fi
# The compositing manager and the tray host are there once they own their
# selections on screen 0.
selections=()
((compositor)) && selections+=(_NET_WM_CM_S0)
((tray)) && selections+=(_NET_SYSTEM_TRAY_S0)
if ((${#selections[@]})); then
  python3 - "${selections[@]}" <<'WAIT' || exit 1
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XInternAtom.restype = ctypes.c_ulong
x.XGetSelectionOwner.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x.XGetSelectionOwner.restype = ctypes.c_ulong
display = x.XOpenDisplay(None)
atoms = {name: x.XInternAtom(display, name.encode(), 0) for name in sys.argv[1:]}
for _ in range(600):
    if all(x.XGetSelectionOwner(display, atom) for atom in atoms.values()):
        sys.exit(0)
    time.sleep(0.05)
sys.exit("nobody took " + " ".join(n for n, a in atoms.items() if not x.XGetSelectionOwner(display, a)))
WAIT
fi
set +e
"$@"
rc=$?
exit $rc
