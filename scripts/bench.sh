#!/usr/bin/env bash
# Builds the benchmarks (installing what is missing) and runs every one of
# them, each on a private virtual 1920x1080 display with a compositing
# manager and a tray host (scripts/with-x.sh), printing their figures.
# The benchmarks are the executables that bench/*/CMakeLists.txt add to the
# `bench` target (add_dependencies(bench <exe>)); one that exits with 77 was
# skipped. Extra arguments go to every benchmark.
# Usage: scripts/bench.sh [benchmark arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
preset=${VELTRIM_PRESET:-default}
build="$top/build/$preset"

"$here/setup.sh" --test --target bench

# What the bench target depends on, as the build (Ninja) knows it.
mapfile -t benches < <(ninja -C "$build" -t query bench/bench |
  awk '/^  input:/ {on = 1; next} /^  outputs:/ {on = 0} on {sub(/^ +(\|\|? )?/, ""); print}' |
  while read -r target; do [[ -f "$build/$target" && -x "$build/$target" ]] && echo "$build/$target"; done)
if ((${#benches[@]} == 0)); then
  echo "No benchmarks were built below $build/bench." >&2
  exit 1
fi

status=0
for exe in "${benches[@]}"; do
  name=${exe#"$build/bench/"}
  echo "### $name"
  set +e
  "$here/with-x.sh" --size 1920x1080 -- "$exe" "$@"
  rc=$?
  set -e
  case $rc in
    0) ;;
    77) echo "($name skipped)" ;;
    *) echo "$name FAILED (exit code $rc)"; status=1 ;;
  esac
  echo
done
exit $status
