#!/usr/bin/env bash
# Installs the Debian packages Veltrim needs (only those missing), then
# configures and builds. Usage: scripts/setup.sh [--test] [cmake build args...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

lists=("$here/packages.txt")
if [[ "${1:-}" == "--test" ]]; then
  lists+=("$here/test-packages.txt")
  shift
fi

mapfile -t wanted < <(grep -hv '^\s*#' "${lists[@]}" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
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

preset=${VELTRIM_PRESET:-default}
cmake --preset "$preset" -S "$top" >/dev/null
cmake --build --preset "$preset" "$@"
