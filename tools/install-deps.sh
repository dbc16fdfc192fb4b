#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: tools/install-deps.sh [extra package ...]
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libglew-dev libstb-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libopengl-dev libglx-dev
  libgtest-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavdevice-dev
  libglfw3-dev libimgui-dev libfreetype-dev  # glyphbox-live's window, panel and its font
  xvfb xauth xdotool          # its tests: a real X server without a screen, keys typed into it
  libopencv-video-dev libopencv-imgproc-dev  # the tracking benchmark's side-by-side peer (never in the plugin)
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  sudo=""
elif command -v sudo >/dev/null 2>&1; then
  sudo="sudo"
else
  echo "missing packages (${missing[*]}) and neither root nor sudo available" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
