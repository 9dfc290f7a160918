#!/usr/bin/env bash
# Builds the project-reader fuzz target with clang and runs it for a bounded
# time. Usage: fuzz/run.sh [seconds] [extra libFuzzer options...]
# Exits non-zero when the fuzzer finds a crash, a leak or a hang.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")
seconds=${1:-60}
shift || true
build="$top/build/fuzz"
work="${VELTRIM_FUZZ_WORK:-$build/work}"

# Compiled objects are shared with other clones through ccache.
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=true
CC=clang CXX=clang++ cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target project_reader_fuzzer

# Seeds: the checked-in sample projects; the corpus grows in the work folder.
mkdir -p "$work/corpus" "$work/artifacts" "$work/home"
cp -n "$here"/seeds/* "$top"/tests/edit/fixtures/* "$work/corpus/" 2>/dev/null || true

# Private settings folders, so the fuzzer never touches the user's.
export FONTCONFIG_FILE="$top/tests/support/fonts.conf" \
       XDG_CONFIG_HOME="$work/home/config" XDG_DATA_HOME="$work/home/data" \
       XDG_CACHE_HOME="$work/home/cache" XDG_RUNTIME_DIR="$work/home/runtime"
mkdir -p "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$here/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"

exec "$build/project_reader_fuzzer" "$work/corpus" \
  -dict="$here/project.dict" \
  -artifact_prefix="$work/artifacts/" \
  -max_total_time="$seconds" \
  -max_len=65536 \
  -timeout=10 \
  -rss_limit_mb=4096 \
  -print_final_stats=1 \
  "$@"
