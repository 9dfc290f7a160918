#!/usr/bin/env bash
# Installs the Debian packages Veltrim needs (only those missing), then
# configures and builds. Usage: scripts/setup.sh [--test] [cmake build args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

lists=("$here/packages.txt")
testing=0
if [[ "${1:-}" == "--test" ]]; then
  lists+=("$here/test-packages.txt")
  testing=1
  shift
fi

mapfile -t wanted < <(grep -hv '^\s*#' "${lists[@]}" | sed '/^\s*$/d')
# Names that installed packages provide count as installed (a Node.js
# package that brings its own npm provides "npm", and installing Debian's
# npm beside it would remove it).
provided=" $(dpkg-query -W -f='${db:Status-Abbrev} ${Provides}\n' 2>/dev/null | awk '$1 == "ii" {$1 = ""; print}' |
  tr ',' '\n' | sed -E 's/\(.*\)//; s/^ +//; s/ +$//' | sort -u | tr '\n' ' ') "
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' && [[ "$provided" != *" $p "* ]]; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "Installing ${#missing[@]} missing Debian packages: ${missing[*]}"
  sudo=()
  if [[ $(id -u) -ne 0 ]]; then
    command -v sudo >/dev/null || { echo "Run as root or install sudo." >&2; exit 1; }
    sudo=(sudo)
  fi
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Compiled objects are shared between build trees (the store build reuses the
# default build's, other clones reuse each other's): the cache keys use paths
# relative to the source tree, not the tree's own place.
export CCACHE_BASEDIR="$top" CCACHE_NOHASHDIR=true

preset=${VELTRIM_PRESET:-default}
cmake --preset "$preset" -S "$top" >/dev/null

# The camera's segmentation model, fetched by its exact version and checked,
# goes with the program's data in the build tree. The tests need it; the
# program itself falls back to blurring the whole camera picture without it.
if ! "$here/fetch-model.sh" "$top/build/$preset/data"; then
  if ((testing)); then
    echo "Could not install the segmentation model, which the tests need." >&2
    exit 1
  fi
  echo "Could not install the segmentation model: the camera's background blur will blur the whole picture." >&2
fi

cmake --build --preset "$preset" "$@"
