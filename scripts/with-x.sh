#!/usr/bin/env bash
# Runs a command on a private virtual X display 1920x1080, with a compositing
# manager and a tray host unless told otherwise, and a PulseAudio server with
# a null sink ("system audio") and a sine source (a microphone).
# Usage: scripts/with-x.sh [--no-compositor] [--no-tray] [--no-sound] [--size WxH] -- command...
set -euo pipefail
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

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [[ -s "$work/display" ]] && break; sleep 0.05; done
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
  export XDG_RUNTIME_DIR="$work/runtime"
  mkdir -p -m 700 "$XDG_RUNTIME_DIR"
  export PULSE_RUNTIME_PATH="$XDG_RUNTIME_DIR/pulse"
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    -L "module-native-protocol-unix" \
    -L "module-null-sink sink_name=veltrim_null sink_properties=device.description=System_Audio" \
    -L "module-sine-source source_name=veltrim_sine frequency=440" \
    >"$work/pulse.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
fi
# Give the compositing manager and the tray host a moment to take their selections.
sleep 0.5
set +e
"$@"
rc=$?
exit $rc
