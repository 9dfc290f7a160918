#!/usr/bin/env bash
# Builds everything (installing what is missing) and runs every test: unit and
# widget tests, X11 and end-to-end tests each on a virtual display of its own
# with a compositing manager and a tray host (scripts/with-x.sh), and a short
# fuzzing run.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
preset=${VELTRIM_PRESET:-default}
build="$top/build/$preset"

"$here/setup.sh" --test

# The project-file tests read one file under a decimal-comma locale; generate
# it from the locales package's definitions when it is missing.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 ||
    echo "Could not generate the de_DE.UTF-8 locale; the decimal-comma test will be skipped." >&2
fi
# The build that does not check for releases is tested too, on its unit
# tests: only they are built (the default build's objects are reused).
VELTRIM_PRESET=store "$here/setup.sh" --target unit_tests

mkdir -p "$top/artifacts"
export VELTRIM_BUILD_DIR="$build" VELTRIM_ARTIFACTS="$top/artifacts"
jobs=$(nproc)

status=0
# Every test in parallel: the ones that use a display make their own.
"$here/with-x.sh" -- ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 || status=1
"$here/with-x.sh" -- ctest --test-dir "$top/build/store" --output-on-failure -j "$jobs" --timeout 300 -L unit || status=1
if [[ -x "$top/fuzz/run.sh" ]]; then
  "$top/fuzz/run.sh" 60 || status=1
fi
exit $status
