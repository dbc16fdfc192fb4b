#!/usr/bin/env bash
# The release archives (make dist). Builds the plugin for Linux and for Windows in the
# same RelWithDebInfo builds the tests and the Wine check use, moves the debug
# information out of both binaries into separate files, and packs each binary with the
# user README, the licences, the third-party notices and SHA-256 checksums:
#
#   DIST/zorvi-glyphbox-VERSION-win64.zip
#   DIST/zorvi-glyphbox-VERSION-linux-x86_64.tar.gz
#   DIST/ZorviGlyphbox.dll.debug, DIST/libglyphbox.so.debug   debug information; the
#        binaries name them in .gnu_debuglink, so a debugger finds them beside the binary
#   DIST/SHA256SUMS                                           checksums of all of the above
#
# VERSION is the project version of CMakeLists.txt. The archives hold files in a
# folder of the archive's name, with the time of the last commit (or
# SOURCE_DATE_EPOCH), so packing the same binaries twice gives identical archives.
# DIST is emptied first.
# Usage: tools/release/make-dist.sh <linux build dir> <windows build dir> <dist dir>
set -euo pipefail
cd "$(dirname "$0")/../.."

linux_build="${1:?usage: $0 <linux build dir> <windows build dir> <dist dir>}"
win_build="${2:?usage: $0 <linux build dir> <windows build dir> <dist dir>}"
dist="${3:?usage: $0 <linux build dir> <windows build dir> <dist dir>}"
jobs="${JOBS:-2}"
unset MAKEFLAGS MFLAGS MAKELEVEL
start=$(date +%s)
step() { echo "== dist [$(( $(date +%s) - start )) s]: $*"; }
fail() { echo "make-dist: $*" >&2; exit 1; }
mingw=x86_64-w64-mingw32

# ---- builds --------------------------------------------------------------------------
# The flags match make test and make test-windows, so an existing build is reused as
# it is; sanitizer builds are never packed.
step "configure and build $linux_build and $win_build"
cmake -S . -B "$linux_build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLYPHBOX_SANITIZE=OFF -DGLYPHBOX_TSAN=OFF -DGLYPHBOX_FUZZ=OFF >"$linux_build.configure.log" 2>&1 ||
  { cat "$linux_build.configure.log"; exit 1; }
cmake -S . -B "$win_build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DGLYPHBOX_TESTS=OFF -DGLYPHBOX_BENCH=OFF >"$win_build.configure.log" 2>&1 ||
  { cat "$win_build.configure.log"; exit 1; }
cmake --build "$linux_build" -j "$jobs" --target glyphbox
cmake --build "$win_build" -j "$jobs" --target glyphbox

so="$linux_build/libglyphbox.so"
dll="$win_build/ZorviGlyphbox.dll"
version_of() { sed -n 's/^#define GLYPHBOX_VERSION_STRING "\(.*\)"$/\1/p' "$1/generated/host/version.h"; }
version="$(version_of "$linux_build")"
[ -n "$version" ] || fail "no version in $linux_build/generated/host/version.h"
[ "$(version_of "$win_build")" = "$version" ] ||
  fail "$win_build was configured for version $(version_of "$win_build"), $linux_build for $version"
cache_value() { sed -n "s/^$2:[A-Z]*=//p" "$1/CMakeCache.txt"; }

# ---- what the Windows DLL links in ---------------------------------------------------
# Every archive and object of the toolchain that gave code to the DLL must be one whose
# licence the notices below cover (or a system DLL's import library); a new one stops
# the release until its notice is added.
map="$win_build/ZorviGlyphbox.map"
[ -f "$map" ] || fail "no link map $map next to $dll (rebuild it)"
step "runtime pieces linked into the DLL (from $map)"
# Archive members the linker took (lines "/path/lib.a(member)"), and whole objects it
# loaded ("LOAD /path/x.o"); the project's own libraries have relative paths.
linked="$({ grep -oE '^/[^ ()]+\.a' "$map"; sed -n 's#^LOAD \(/.*\.o\)$#\1#p' "$map"; } | sed 's#.*/##' | sort -u)"
echo "$linked" | sed 's/^/  /'
while read -r piece; do
  case "$piece" in
    libstdc++.a | libgcc.a | libgcc_eh.a | crtbegin.o | crtend.o) ;;    # GCC runtime
    dllcrt2.o | libmingw32.a | libmingwex.a | libmsvcrt.a | libpthread.a) ;;  # MinGW-w64 runtime
    libkernel32.a | libopengl32.a | libuser32.a | libgdi32.a) ;;        # system DLL imports
    *) fail "the DLL links $piece from the toolchain, which THIRD-PARTY-NOTICES does not cover yet" ;;
  esac
done <<<"$linked"

# ---- staging -------------------------------------------------------------------------
epoch="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"
# objcopy and strip stamp the PE files they write with this time instead of the clock.
export SOURCE_DATE_EPOCH="$epoch"
rm -rf "$dist"
mkdir -p "$dist"
dist="$(cd "$dist" && pwd)"
stage="$dist/.stage"
win_name="zorvi-glyphbox-$version-win64"
linux_name="zorvi-glyphbox-$version-linux-x86_64"
mkdir -p "$stage/$win_name" "$stage/$linux_name"

# Debug information into <binary>.debug in DIST; the packed binary keeps none of it,
# only a .gnu_debuglink naming that file with its CRC.
split_debug() {  # tool prefix, built binary, packed binary
  local prefix="$1" built="$2" packed="$3" debug
  debug="$dist/$(basename "$packed").debug"
  "${prefix}objcopy" --only-keep-debug "$built" "$debug"
  "${prefix}strip" --strip-all -o "$packed" "$built"
  "${prefix}objcopy" --add-gnu-debuglink="$debug" "$packed"
  chmod 644 "$packed" "$debug"
}
step "stripping; debug information into $dist"
split_debug "$mingw-" "$dll" "$stage/$win_name/ZorviGlyphbox.dll"
split_debug "" "$so" "$stage/$linux_name/libglyphbox.so"

# ---- the user README -----------------------------------------------------------------
# NEEDED libraries of the Linux library, the Debian packages they come from, and the
# newest C and C++ library symbol versions it refers to.
linux_libs="$(readelf -d "$so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')"
ldconfig="$(command -v ldconfig || echo /sbin/ldconfig)"  # not on a user's PATH on Debian
package_of() {
  local path cand
  path="$("$ldconfig" -p | awk -v l="$1" '$1 == l && /x86-64/ { print $NF; exit }')"
  [ -n "$path" ] || return 1
  for cand in "$path" "$(realpath "$path")" "/usr$path" "${path#/usr}"; do
    dpkg -S "$cand" 2>/dev/null | sed -n '1s/:.*//p' | grep . && return 0
  done
  return 1
}
linux_packages=""
for lib in $linux_libs; do
  pkg="$(package_of "$lib")" || fail "no Debian package provides $lib"
  case " $linux_packages " in *" $pkg "*) ;; *) linux_packages="$linux_packages $pkg" ;; esac
done
newest() { objdump -T "$so" | grep -oE "\b$1_[0-9.]+" | sed "s/^$1_//" | sort -V | tail -1; }
glibc="$(newest GLIBC)"
glibcxx="$(newest GLIBCXX)"
built_on="$(. /etc/os-release && echo "${PRETTY_NAME:-Linux}")"

readme() {  # platform, plugin column, install file
  local install
  install="$(sed -e "s|@LINUX_LIBS@|$(echo $linux_libs)|" -e "s|@LINUX_PACKAGES@|${linux_packages# }|" \
                 -e "s|@BUILT_ON@|$built_on|" -e "s|@GLIBC@|$glibc|" -e "s|@GLIBCXX@|$glibcxx|" "$3")"
  # Through the environment: awk -v would eat the backslashes of Windows paths.
  VERSION="$version" PLATFORM="$1" PLUGIN="$2" INSTALL="$install" awk '
    { gsub(/@VERSION@/, ENVIRON["VERSION"]); gsub(/@PLATFORM@/, ENVIRON["PLATFORM"]); gsub(/@PLUGIN@/, ENVIRON["PLUGIN"]) }
    $0 == "@INSTALL@" { print ENVIRON["INSTALL"]; next }
    NR == 2 && /^=+$/ { gsub(/=/, "", $0); while (length($0) < length(title)) $0 = $0 "=" }
    NR == 1 { title = $0 }
    { print }
  ' tools/release/dist/README.txt.in
}
readme "Windows (64-bit)" "ZorviGlyphbox.dll      " tools/release/dist/install-win64.txt >"$stage/$win_name/README.txt"
readme "Linux (x86-64)" "libglyphbox.so         " tools/release/dist/install-linux.txt >"$stage/$linux_name/README.txt"

# ---- licences and notices ------------------------------------------------------------
# Debian copyright files: the text of a "License: NAME" paragraph (leading space off,
# "." lines blank), from its first occurrence that carries text.
license_text() {
  awk -v name="$2" '
    $0 == "License: " name { inside = 1; next }
    inside && /^ / { line = substr($0, 2); print (line == "." ? "" : line); found = 1; next }
    inside { inside = 0; if (found) exit }
  ' "$1"
}
# The Copyright and License of the stanza whose Files field lists PATTERN, with the
# licence text from a stand-alone paragraph when the stanza has none.
copyright_stanza() {
  local file="$1" pattern="$2" holders license text
  holders="$(awk -v p="$pattern" '
    /^Files:/ { files = " " substr($0, 7) " "; grab = 0 }
    /^ / && !grab && files != "" && $0 !~ /:/ { files = files " " $0 " " }
    /^Copyright:/ { if (index(files, " " p " ")) { print substr($0, 12); grab = 1 } else grab = 0; next }
    grab && /^[ \t]/ { sub(/^[ \t]+/, ""); print; next }
    /^License:/ { if (grab) exit }
    /^$/ { files = "" }
  ' "$file")"
  license="$(awk -v p="$pattern" '
    /^Files:/ { files = " " substr($0, 7) " " }
    /^ / && files != "" && $0 !~ /:/ { files = files " " $0 " " }
    /^License:/ && index(files, " " p " ") { print substr($0, 10); exit }
    /^$/ { files = "" }
  ' "$file")"
  [ -n "$holders" ] && [ -n "$license" ] || fail "no copyright stanza for $pattern in $file"
  text="$(license_text "$file" "$license")"
  [ -n "$text" ] || fail "no text for licence $license in $file"
  echo "$holders" | sed 's/^/Copyright (c) /'
  echo
  echo "$text"
}

glew_dir="$(cache_value "$win_build" GLYPHBOX_GLEW_SOURCE_DIR)"
[ -f "$glew_dir/LICENSE.txt" ] || fail "no LICENSE.txt in the GLEW source the DLL was built from ($glew_dir)"
glew_package="$(sed -n 's/^glew_\(.*\)\.dsc$/glew \1/p' "$glew_dir/.unpacked" 2>/dev/null)"
[ -n "$glew_package" ] || glew_package="GLEW (source at $glew_dir)"
stb_header="$(cache_value "$linux_build" GLYPHBOX_STB_INCLUDE_DIR)/stb_truetype.h"
stb_licence="$(sed -n '/^This software is available under 2 licenses/,/^WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE\.$/p' "$stb_header")"
[ -n "$stb_licence" ] || fail "no licence text found in $stb_header"
mingw_copyright=/usr/share/doc/mingw-w64-common/copyright
[ -f "$mingw_copyright" ] || fail "$mingw_copyright is missing (package mingw-w64-common)"
debian_version() { dpkg-query -W -f='${Version}' "$1"; }

section() { printf '\n%s\n%s\n' "$1" "$(printf '%*s' ${#1} '' | tr ' ' '-')"; }
stb_notice() {
  section "$1. stb_truetype (font parsing and glyph rasterising), compiled in"
  echo "From Debian's libstb-dev $(debian_version libstb-dev)."
  echo
  echo "$stb_licence"
}
{
  echo "Zorvi Glyphbox $version for Windows (64-bit): third-party notices"
  echo
  echo "ZorviGlyphbox.dll contains code of the projects below, compiled or statically"
  echo "linked into it. Their licences ask for these notices in binary distributions."
  section "1. GLEW, The OpenGL Extension Wrangler Library, compiled in"
  echo "From Debian's source package $glew_package."
  echo
  cat "$glew_dir/LICENSE.txt"
  stb_notice 2
  section "3. MinGW-w64 runtime, statically linked"
  echo "Start-up code, parts of the C library (formatted output, number conversion,"
  echo "maths) and the winpthreads threads library, from Debian's mingw-w64-x86-64-dev"
  echo "$(debian_version mingw-w64-x86-64-dev)."
  echo
  echo "The runtime as a whole:"
  echo
  copyright_stanza "$mingw_copyright" '*'
  echo
  echo "Number conversion (gdtoa) and formatted output:"
  echo
  copyright_stanza "$mingw_copyright" 'mingw-w64-crt/gdtoa/*'
  echo
  copyright_stanza "$mingw_copyright" 'mingw-w64-crt/stdio/mingw_vsnprintf.c'
  echo
  echo "winpthreads:"
  echo
  copyright_stanza "$mingw_copyright" 'mingw-w64-libraries/winpthreads/*'
  echo
  copyright_stanza "$mingw_copyright" 'mingw-w64-libraries/winpthreads/include/pthread.h'
  section "4. GCC runtime libraries (libgcc, libstdc++), statically linked"
  echo "From Debian's gcc-mingw-w64-x86-64-posix-runtime $(debian_version gcc-mingw-w64-x86-64-posix-runtime)."
  echo "They are under the GNU General Public License 3 with the"
  echo "GCC Runtime Library Exception 3.1, which sets no conditions on programs compiled"
  echo "with GCC and linked with these libraries; they are named here for completeness."
} >"$stage/$win_name/THIRD-PARTY-NOTICES.txt"
{
  echo "Zorvi Glyphbox $version for Linux (x86-64): third-party notices"
  echo
  echo "libglyphbox.so contains code of the project below, compiled into it. GLEW, OpenGL"
  echo "and the C and C++ libraries are the system's own, loaded from the system."
  stb_notice 1
} >"$stage/$linux_name/THIRD-PARTY-NOTICES.txt"

for name in "$win_name" "$linux_name"; do
  cp LICENSE "$stage/$name/LICENSE.txt"
  cp fonts/OFL.txt "$stage/$name/OFL.txt"
done

# ---- checksums and archives ----------------------------------------------------------
step "packing $win_name.zip and $linux_name.tar.gz"
for name in "$win_name" "$linux_name"; do
  (cd "$stage/$name" && find . -type f ! -name SHA256SUMS.txt -printf '%P\n' | LC_ALL=C sort |
     xargs sha256sum >SHA256SUMS.txt)
  chmod 644 "$stage/$name"/*
  chmod 755 "$stage/$name"
  find "$stage/$name" -exec touch -h -d "@$epoch" {} +
done
(cd "$stage" && { echo "$win_name/"; find "$win_name" -type f | LC_ALL=C sort; } |
   TZ=UTC zip -X -q -@ "$dist/$win_name.zip")
(cd "$stage" && tar --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" --format=gnu \
   -cf - "$linux_name" | gzip -n -9 >"$dist/$linux_name.tar.gz")
rm -rf "$stage"
touch -d "@$epoch" "$dist"/*.debug
(cd "$dist" && sha256sum "$win_name.zip" "$linux_name.tar.gz" ZorviGlyphbox.dll.debug libglyphbox.so.debug >SHA256SUMS)
step "done: $dist"
ls -l "$dist"
