#!/usr/bin/env bash
# Installs the Debian packages the build needs, only those that are missing.
# Usage: tools/install-deps.sh [--demo] [extra package ...]
set -euo pipefail

# What the plugin and the render tool (make demo) need; then what the tests, the live
# player and the benchmarks add. The build configures with either list.
demo=(
  cmake make g++ pkg-config
  libglew-dev libstb-dev libegl-dev libegl-mesa0 libgl1-mesa-dri libgl-dev libopengl-dev libglx-dev
  libgtest-dev libbenchmark-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libavdevice-dev
)
rest=(
  libglfw3-dev libimgui-dev libfreetype-dev  # glyphbox-live's window, panel and its font
  xvfb xauth xdotool          # its tests: a real X server without a screen, keys typed into it
  libopencv-video-dev libopencv-imgproc-dev  # the tracking benchmark's side-by-side peer (never in the plugin)
  mesa-vulkan-drivers         # the second driver: zink (OpenGL on Vulkan) over lavapipe
  glslang-tools               # Khronos' reference GLSL compiler, for the shader test
)
if [ "${1:-}" = "--demo" ]; then
  shift
  packages=("${demo[@]}" "$@")
else
  packages=("${demo[@]}" "${rest[@]}" "$@")
fi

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

# A fresh machine often runs its own package updates at boot, which hold apt's and
# dpkg's locks for minutes: wait for them (up to ten minutes) instead of failing the
# build. Any other failure ends the script at once, with apt's own message.
apt_get() {
  local tries=60 log
  log="$(mktemp)"
  while true; do
    if $sudo apt-get -o DPkg::Lock::Timeout=10 "$@" 2>"$log"; then
      cat "$log" >&2
      rm -f "$log"
      return 0
    fi
    if grep -qiE "could not get lock|unable to acquire|is held by process" "$log" && [ $((--tries)) -gt 0 ]; then
      echo "install-deps: another package manager holds the lock; waiting" >&2
      sleep 10
      continue
    fi
    cat "$log" >&2
    rm -f "$log"
    return 1
  done
}
apt_get update -qq
apt_get install -y -qq --no-install-recommends "${missing[@]}"
