#!/usr/bin/env bash
# The Windows product check (make test-windows): cross-builds the plugin DLL and the
# tools with MinGW-w64, checks what the DLL imports and exports, then runs the Windows
# programs under Wine (OpenGL through Xvfb and Mesa's llvmpipe, held to 4.1 core) and
# compares their frames with the Linux build's.
# Usage: tools/test-windows.sh <linux build dir> <windows build dir>
# The Linux build dir must be configured already; the needed targets are built here.
set -euo pipefail
cd "$(dirname "$0")/.."

linux_build="${1:?usage: $0 <linux build dir> <windows build dir>}"
win_build="${2:?usage: $0 <linux build dir> <windows build dir>}"
jobs="${JOBS:-2}"
# Quieter nested builds when called from make.
unset MAKEFLAGS MFLAGS MAKELEVEL
start=$(date +%s)
step() { echo "== test-windows [$(( $(date +%s) - start )) s]: $*"; }

have_render=0
[ -d tools/glyphbox-render ] && have_render=1

# ---- cross build ---------------------------------------------------------------------
step "cross build into $win_build"
cmake -S . -B "$win_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLYPHBOX_TESTS=OFF -DGLYPHBOX_BENCH=OFF >"$win_build.configure.log" 2>&1 ||
  { cat "$win_build.configure.log"; exit 1; }
win_targets=(glyphbox glyphbox-smoke)
[ $have_render = 1 ] && win_targets+=(glyphbox-render)
cmake --build "$win_build" -j "$jobs" --target "${win_targets[@]}"

linux_targets=(glyphbox glyphbox-smoke frame-diff)
[ $have_render = 1 ] && linux_targets+=(glyphbox-render)
step "Linux targets in $linux_build"
cmake --build "$linux_build" -j "$jobs" --target "${linux_targets[@]}"

# ---- imports and exports -------------------------------------------------------------
dll="$win_build/ZorviGlyphbox.dll"
step "imports and exports of $dll"
dump="$(x86_64-w64-mingw32-objdump -p "$dll")"
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$dump" | sort -f)"
exports="$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/ s/^\s*\[ *[0-9]*\] //p' <<<"$dump" | sort)"
echo "imports: $(echo $imports)"
echo "exports: $(echo $exports)"
bad=0
while read -r lib; do
  case "${lib,,}" in
    kernel32.dll | msvcrt.dll | opengl32.dll | user32.dll | gdi32.dll) ;;
    *) echo "FAIL: $dll imports $lib, outside the system DLLs it may use" >&2; bad=1 ;;
  esac
done <<<"$imports"
if [ "$exports" != "$(printf 'SetLogCallback\nplugMain')" ]; then
  echo "FAIL: $dll must export exactly plugMain and SetLogCallback" >&2
  bad=1
fi
[ $bad = 0 ] || exit 1

# ---- Wine ----------------------------------------------------------------------------
out="$win_build/wine-out"
rm -rf "$out"
mkdir -p "$out/smoke-win" "$out/smoke-linux" "$out/render-win" "$out/render-linux"

export WINEPREFIX="$PWD/$win_build/wineprefix"
export WINEARCH=win64
export WINEDEBUG=-all
# No crash dialog (winedbg), and no Mono or Gecko installer prompts when the prefix is made.
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410
export LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe

render_args=(--overwrite --quiet --size 640x360 --frames 60 --bpm 124 --burst 0.5)

step "Wine runs (under Xvfb)"
# Everything Wine runs is under timeout so a hang or a crash fails fast; the wineserver
# is shut down before xvfb-run takes the display away.
xvfb-run -a -s "-screen 0 1024x768x24" bash -euo pipefail -c '
  trap "wineserver -k 2>/dev/null || true" EXIT
  win_build="$1"; out="$2"; have_render="$3"; shift 3
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "creating the Wine prefix $WINEPREFIX"
    timeout 300 wine wineboot --init
    timeout 120 wineserver -w
  fi
  echo "-- smoke: the DLL through plugMain, 60 frames on the wall clock"
  timeout 180 wine "$win_build/tools/glyphbox-smoke/glyphbox-smoke.exe" "$win_build/ZorviGlyphbox.dll" --frames 60
  echo "-- smoke: the DLL, the built-in scene for 60 frames of fixed 0.25 s steps"
  timeout 300 wine "$win_build/tools/glyphbox-smoke/glyphbox-smoke.exe" "$win_build/ZorviGlyphbox.dll" \
    --frames 60 --fixed-steps --out "$out/smoke-win"
  if [ "$have_render" = 1 ]; then
    echo "-- render tool: the built-in scene, 60 frames at 640x360"
    timeout 300 wine "$win_build/tools/glyphbox-render.exe" "$@" "$out/render-win/"
  fi
' test-windows "$win_build" "$out" "$have_render" "${render_args[@]}"

# ---- the same frames on Linux, and the comparison ------------------------------------
step "Linux runs and comparison"
"$linux_build/tools/glyphbox-smoke/glyphbox-smoke" "$linux_build/libglyphbox.so" --frames 60 --fixed-steps \
  --out "$out/smoke-linux"
echo "-- the DLL under Wine against the Linux library (built-in scene, fixed steps):"
"$linux_build/tools/frame-diff/frame-diff" "$out/smoke-linux" "$out/smoke-win"
if [ $have_render = 1 ]; then
  "$linux_build/tools/glyphbox-render" "${render_args[@]}" "$out/render-linux/"
  echo "-- the Windows render tool under Wine against the Linux one (60 frames, offline clock):"
  "$linux_build/tools/frame-diff/frame-diff" "$out/render-linux" "$out/render-win"
else
  echo "-- glyphbox-render is not in this tree: no render comparison"
fi
step "done"
