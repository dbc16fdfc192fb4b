#!/usr/bin/env bash
# The release archives' check (the end of make dist): unpacks both archives and checks
# what a performer gets. Every file and only those, their checksums, the licences and
# notices, the README filled in for this version; the DLL and the Linux library
# stripped, naming their debug files by CRC, exporting exactly plugMain and
# SetLogCallback; the DLL importing only system DLLs and carrying the project version
# in its version resource (read from the file's bytes by tools/release/pe-info); and both
# packed binaries loading and rendering in a host: the Linux library through hostkit
# (glyphbox-smoke), the DLL through glyphbox-smoke.exe under Wine.
# Every failed check is reported; the exit code is 1 if any failed.
# Usage: tools/release/test-dist.sh <linux build dir> <windows build dir> <dist dir>
set -euo pipefail
cd "$(dirname "$0")/../.."

linux_build="${1:?usage: $0 <linux build dir> <windows build dir> <dist dir>}"
win_build="${2:?usage: $0 <linux build dir> <windows build dir> <dist dir>}"
dist="$(cd "${3:?usage: $0 <linux build dir> <windows build dir> <dist dir>}" && pwd)"
jobs="${JOBS:-2}"
unset MAKEFLAGS MFLAGS MAKELEVEL
start=$(date +%s)
step() { echo "== test-dist [$(( $(date +%s) - start )) s]: $*"; }

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
same() {  # what, expected, actual
  [ "$2" = "$3" ] || fail "$1: expected [$(echo $2)], found [$(echo $3)]"
}
# True when the whole text of file $1 appears in file $2.
contains_file() { awk 'NR == FNR { n = n $0 "\n"; next } { h = h $0 "\n" } END { exit index(h, n) ? 0 : 1 }' "$1" "$2"; }

cmake --build "$linux_build" -j "$jobs" --target pe-info glyphbox-smoke >/dev/null
cmake --build "$win_build" -j "$jobs" --target glyphbox-smoke >/dev/null
pe_info="$linux_build/tools/release/pe-info/pe-info"
version="$(sed -n 's/^#define GLYPHBOX_VERSION_STRING "\(.*\)"$/\1/p' "$linux_build/generated/host/version.h")"
[ -n "$version" ] || { echo "test-dist: no project version in $linux_build" >&2; exit 1; }
win_name="zorvi-glyphbox-$version-win64"
linux_name="zorvi-glyphbox-$version-linux-x86_64"
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# ---- the dist folder -----------------------------------------------------------------
step "$dist for version $version"
same "files in $dist" \
  "$(printf '%s\n' SHA256SUMS ZorviGlyphbox.dll.debug libglyphbox.so.debug "$linux_name.tar.gz" "$win_name.zip" | LC_ALL=C sort)" \
  "$(cd "$dist" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)"
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "$dist/SHA256SUMS does not match the files"

# ---- contents common to both archives ------------------------------------------------
package_files() {  # plugin file name
  printf '%s\n' "$1" LICENSE.txt OFL.txt README.txt SHA256SUMS.txt THIRD-PARTY-NOTICES.txt | LC_ALL=C sort
}
parameters_of() { sed -n '/^Parameters$/,/^Licence$/p' "$1"; }
stb_header="$(cache_value "$linux_build" GLYPHBOX_STB_INCLUDE_DIR)/stb_truetype.h"
sed -n '/^This software is available under 2 licenses/,/^WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE\.$/p' \
  "$stb_header" >"$work/stb-licence.txt"

check_common() {  # unpacked folder, plugin file, platform words of the title
  local dir="$1" plugin="$2" title="$3"
  same "files in $(basename "$dir")" "$(package_files "$plugin")" "$(cd "$dir" && find . -mindepth 1 -printf '%P\n' | LC_ALL=C sort)"
  same "files listed in $(basename "$dir")/SHA256SUMS.txt" "$(package_files "$plugin" | grep -vx SHA256SUMS.txt)" \
    "$(awk '{ print $2 }' "$dir/SHA256SUMS.txt" | LC_ALL=C sort)"
  (cd "$dir" && sha256sum --quiet -c SHA256SUMS.txt) || fail "$(basename "$dir")/SHA256SUMS.txt does not match the files"
  cmp -s LICENSE "$dir/LICENSE.txt" || fail "$(basename "$dir")/LICENSE.txt is not the project's LICENSE"
  cmp -s fonts/OFL.txt "$dir/OFL.txt" || fail "$(basename "$dir")/OFL.txt is not the fonts' licence fonts/OFL.txt"
  local readme="$dir/README.txt"
  same "first line of $(basename "$dir")/README.txt" "Zorvi Glyphbox $version for $title" "$(head -1 "$readme")"
  grep -nE '@[A-Z_]+@' "$readme" >&2 && fail "$(basename "$dir")/README.txt keeps placeholders (above)"
  local heading
  for heading in Needs Install Update Remove Parameters Licence; do
    grep -qx "$heading" "$readme" || fail "$(basename "$dir")/README.txt has no section '$heading'"
  done
  grep -q "$plugin" "$readme" || fail "$(basename "$dir")/README.txt never names $plugin"
  # The parameter list checked against the plugin by test_dist is the one that ships.
  [ "$(parameters_of "$readme")" = "$(parameters_of tools/release/dist/README.txt.in)" ] ||
    fail "$(basename "$dir")/README.txt: the parameter list differs from tools/release/dist/README.txt.in"
  contains_file "$work/stb-licence.txt" "$dir/THIRD-PARTY-NOTICES.txt" ||
    fail "$(basename "$dir")/THIRD-PARTY-NOTICES.txt lacks stb_truetype's licence"
}

# The name and CRC a .gnu_debuglink section records, and the CRC of the debug file.
check_debuglink() {  # binary, debuglink line ("NAME 0xCRC"), expected debug file
  local binary="$1" link="$2" debug="$3"
  same "debug link of $(basename "$binary")" "$(basename "$debug") $("$pe_info" --crc32 "$debug")" "$link"
}

# ---- Windows -------------------------------------------------------------------------
step "$win_name.zip"
same "entries of $win_name.zip" "$( (echo "$win_name/"; package_files ZorviGlyphbox.dll | sed "s#^#$win_name/#") | LC_ALL=C sort)" \
  "$(unzip -Z1 "$dist/$win_name.zip" | LC_ALL=C sort)"
unzip -q "$dist/$win_name.zip" -d "$work"
win="$work/$win_name"
check_common "$win" ZorviGlyphbox.dll "Windows (64-bit)"
glew_licence="$(cache_value "$win_build" GLYPHBOX_GLEW_SOURCE_DIR)/LICENSE.txt"
contains_file "$glew_licence" "$win/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt lacks GLEW's licence ($glew_licence)"
for holder in "the mingw-w64 project" "Lucent Technologies" "2011-2016 mingw-w64 project" "Lockless Inc." \
              "GCC Runtime Library Exception"; do
  grep -qF "$holder" "$win/THIRD-PARTY-NOTICES.txt" || fail "THIRD-PARTY-NOTICES.txt lacks the notice of '$holder'"
done

dll="$win/ZorviGlyphbox.dll"
report="$("$pe_info" "$dll")" || fail "pe-info cannot read $dll"
field() { sed -n "s/^$1 //p" <<<"$report"; }
same "machine of the DLL" "x86-64" "$(field machine)"
same "COFF symbols left in the DLL" "0" "$(field symbols)"
same "debug sections left in the DLL" "" "$(field section | grep '^\.debug' || true)"
check_debuglink "$dll" "$(field debuglink)" "$dist/ZorviGlyphbox.dll.debug"
x86_64-w64-mingw32-objdump -h "$dist/ZorviGlyphbox.dll.debug" | grep -q '\.debug_info' ||
  fail "ZorviGlyphbox.dll.debug holds no .debug_info"
same "exports of the DLL" "$(printf 'SetLogCallback\nplugMain')" "$(field export | LC_ALL=C sort)"
same "exported functions of the DLL" "2" "$(field exported-functions)"
while read -r lib; do
  case "${lib,,}" in
    kernel32.dll | msvcrt.dll | opengl32.dll | user32.dll | gdi32.dll) ;;
    *) fail "the DLL imports $lib, outside the system DLLs it may use" ;;
  esac
done <<<"$(field import)"
same "fixed file version of the DLL" "$version.0" "$(field fixed-file-version)"
same "fixed product version of the DLL" "$version.0" "$(field fixed-product-version)"
strings_of() { field string | sed -n "s/^$1=//p"; }
same "FileVersion of the DLL" "$version" "$(strings_of FileVersion)"
same "ProductVersion of the DLL" "$version" "$(strings_of ProductVersion)"
same "ProductName of the DLL" "Zorvi Glyphbox" "$(strings_of ProductName)"
same "OriginalFilename of the DLL" "ZorviGlyphbox.dll" "$(strings_of OriginalFilename)"
[ -n "$(strings_of FileDescription)" ] || fail "the DLL's version resource has no FileDescription"

# ---- Linux ---------------------------------------------------------------------------
step "$linux_name.tar.gz"
same "entries of $linux_name.tar.gz" \
  "$( (echo "$linux_name/"; package_files libglyphbox.so | sed "s#^#$linux_name/#") | LC_ALL=C sort)" \
  "$(tar -tzf "$dist/$linux_name.tar.gz" | LC_ALL=C sort)"
tar -xzf "$dist/$linux_name.tar.gz" -C "$work"
lin="$work/$linux_name"
check_common "$lin" libglyphbox.so "Linux (x86-64)"
so="$lin/libglyphbox.so"
sections="$(readelf -S -W "$so" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p')"
same "symbol table and debug sections left in libglyphbox.so" "" "$(grep -E '^(\.symtab|\.debug)' <<<"$sections" || true)"
if grep -qx '.gnu_debuglink' <<<"$sections"; then
  objcopy --dump-section .gnu_debuglink="$work/debuglink" "$so" "$work/discard"
  name="$(tr '\0' '\n' <"$work/debuglink" | head -1)"
  crc="0x$(od -An -tx4 -j $(( (${#name} + 4) / 4 * 4 )) -N4 "$work/debuglink" | tr -d ' ')"
  check_debuglink "$so" "$name $crc" "$dist/libglyphbox.so.debug"
else
  fail "libglyphbox.so has no .gnu_debuglink"
fi
readelf -S -W "$dist/libglyphbox.so.debug" | grep -q '\.debug_info' || fail "libglyphbox.so.debug holds no .debug_info"
same "functions exported by libglyphbox.so" "$(printf 'SetLogCallback\nplugMain')" \
  "$(nm -D --defined-only "$so" | awk '$2 ~ /^[TWi]$/ { print $3 }' | LC_ALL=C sort)"

# ---- the packed binaries in a host ---------------------------------------------------
step "the packed Linux library through hostkit"
LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe \
  "$linux_build/tools/glyphbox-smoke/glyphbox-smoke" "$so" --frames 30 || fail "the packed libglyphbox.so does not load and render"

step "the packed DLL under Wine"
export WINEPREFIX="$PWD/$win_build/wineprefix" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
export MESA_GL_VERSION_OVERRIDE=4.1 MESA_GLSL_VERSION_OVERRIDE=410 LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe
xvfb-run -a -s "-screen 0 1024x768x24" bash -euo pipefail -c '
  trap "wineserver -k 2>/dev/null || true" EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    timeout 300 wine wineboot --init
    timeout 120 wineserver -w
  fi
  timeout 180 wine "$1" "$2" --frames 30
' test-dist "$win_build/tools/glyphbox-smoke/glyphbox-smoke.exe" "$dll" || fail "the packed DLL does not load and render under Wine"

if [ $failures -gt 0 ]; then
  echo "test-dist: $failures check(s) failed" >&2
  exit 1
fi
step "all checks passed"
