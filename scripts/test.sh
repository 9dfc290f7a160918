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
failed=()
# Every test in parallel: the ones that use a display make their own.
"$here/with-x.sh" -- ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 300 ||
  { status=1; failed+=("$build"); }
"$here/with-x.sh" -- ctest --test-dir "$top/build/store" --output-on-failure -j "$jobs" --timeout 300 -L unit ||
  { status=1; failed+=("$top/build/store"); }
fuzz=ok
if [[ -x "$top/fuzz/run.sh" ]]; then
  # The fuzzer's running commentary goes to a file; its last lines say how it went.
  echo "Fuzzing the project reader for 60 s (output in artifacts/fuzz.log)"
  if ! "$top/fuzz/run.sh" 60 >"$top/artifacts/fuzz.log" 2>&1; then
    status=1 fuzz=failed
  fi
  grep -E '^(Done |stat::|==[0-9]+==ERROR|SUMMARY|artifact_prefix|Test unit written)' "$top/artifacts/fuzz.log" || tail -n 20 "$top/artifacts/fuzz.log"
fi

# What failed, last, where a log's tail shows it.
if [[ $status -ne 0 ]]; then
  echo
  echo "== The test command failed =="
  for dir in "${failed[@]}"; do
    list="$dir/Testing/Temporary/LastTestsFailed.log"
    if [[ -s $list ]]; then
      echo "Failed in $dir:"
      sed 's/^[0-9]*:/  /' "$list"
      # How each one failed: its failure lines, or the end of its output.
      python3 - "$dir/Testing/Temporary/LastTest.log" "$list" <<'WHY'
import re, sys
log = open(sys.argv[1], errors="replace").read()
for name in [line.split(":", 1)[1].strip() for line in open(sys.argv[2]) if ":" in line]:
    outputs = re.findall(r"Testing: " + re.escape(name) + r"\n.*?Output:\n-+\n(.*?)<end of output>", log, re.S)
    if not outputs:
        continue
    lines = outputs[-1].splitlines()
    why = []
    for i, line in enumerate(lines):
        if re.search(r": Failure$|Segmentation fault|Aborted|ERROR: AddressSanitizer|runtime error:", line):
            why += lines[i:i + 6]
    print("--", name)
    print("\n".join("   " + line for line in (why or lines[-15:])[:40]))
WHY
    else
      echo "ctest failed in $dir without a list of failed tests (see above)."
    fi
  done
  [[ $fuzz == ok ]] || echo "The fuzzer failed: artifacts/fuzz.log"
fi
exit $status
