#!/usr/bin/env bash
# Fetches and unpacks Debian's GLEW source package (generated glew.c and headers) for
# the Windows build, which cannot use the Linux libglew.
# Usage: tools/release/fetch-glew-source.sh <work dir>
# Prints the unpacked source directory on its last line.
#
# apt runs with a private configuration under <work dir>: its own source list, state
# and cache, so the machine's apt state is neither read for packages nor changed. The
# deb-src entries are the machine's own Debian deb entries (same URIs, suites,
# components and keys), so no repository is named here. apt checks the downloaded
# files against the signed Sources index; dpkg-source then checks them against the
# .dsc checksums while unpacking.
set -euo pipefail

work="${1:?usage: $0 <work dir>}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
out="$work/glew"
if [ -f "$out/.unpacked" ] && [ -f "$out/src/glew.c" ]; then
  echo "$out"
  exit 0
fi

for tool in apt-get dpkg-source; do
  command -v "$tool" >/dev/null || { echo "fetch-glew-source: $tool is missing (install apt and dpkg-dev)" >&2; exit 1; }
done

codename=""
if [ -r /etc/os-release ]; then
  codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
fi
[ -n "$codename" ] || { echo "fetch-glew-source: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }

apt_dir="$work/apt"
rm -rf "$apt_dir"
mkdir -p "$apt_dir/etc/sources.list.d" "$apt_dir/etc/preferences.d" "$apt_dir/state/lists/partial" \
         "$apt_dir/cache/archives/partial"
: > "$apt_dir/state/status"
sources="$apt_dir/etc/sources.list.d/deb-src.sources"

# Keeps the entries of the distribution itself (suite = codename, codename-updates,
# codename-security, ...); third-party repositories rarely publish sources.
suite_ok() { case "$1" in "$codename" | "$codename"-* | "$codename"/*) return 0 ;; esac; return 1; }

# One-line format: "deb [options] uri suite component...".
from_list_file() {
  local line type opts uri suite comps
  while read -r line || [ -n "$line" ]; do
    line="${line%%#*}"
    read -r type rest <<<"$line" || true
    [ "$type" = "deb" ] || continue
    opts=""
    if [[ "$rest" == \[* ]]; then
      opts="${rest%%]*}"; opts="${opts#[}"
      rest="${rest#*]}"
    fi
    read -r uri suite comps <<<"$rest"
    suite_ok "$suite" || continue
    {
      echo "Types: deb-src"
      echo "URIs: $uri"
      echo "Suites: $suite"
      echo "Components: $comps"
      for o in $opts; do
        case "$o" in signed-by=*) echo "Signed-By: ${o#signed-by=}" ;; esac
      done
      echo
    } >>"$sources"
  done <"$1"
}

# deb822 format: stanzas separated by blank lines; Types gains deb-src, the rest is kept.
from_sources_file() {
  awk -v codename="$codename" '
    function flush(   i, n, parts, keep, suites) {
      if (types ~ /(^|[ \t])deb([ \t]|$)/ && tolower(enabled) != "no") {
        n = split(suitesv, parts, /[ \t]+/); suites = ""
        for (i = 1; i <= n; i++)
          if (parts[i] == codename || index(parts[i], codename "-") == 1 || index(parts[i], codename "/") == 1)
            suites = suites " " parts[i]
        if (suites != "") {
          print "Types: deb-src"
          for (i = 1; i <= nf; i++) if (field[i] !~ /^(Types|Suites|Enabled):/) print field[i]
          print "Suites:" suites
          print ""
        }
      }
      nf = 0; types = ""; suitesv = ""; enabled = ""
    }
    /^[ \t]*#/ { next }
    /^[ \t]*$/ { flush(); next }
    {
      if ($0 ~ /^[ \t]/ && nf > 0) { field[nf] = field[nf] "\n" $0; next }
      field[++nf] = $0
      if ($0 ~ /^Types:/) { types = $0; sub(/^Types:[ \t]*/, "", types) }
      if ($0 ~ /^Suites:/) { suitesv = $0; sub(/^Suites:[ \t]*/, "", suitesv) }
      if ($0 ~ /^Enabled:/) { enabled = $0; sub(/^Enabled:[ \t]*/, "", enabled) }
    }
    END { flush() }
  ' "$1" >>"$sources"
}

: > "$sources"
[ -f /etc/apt/sources.list ] && from_list_file /etc/apt/sources.list
for f in /etc/apt/sources.list.d/*.list; do [ -f "$f" ] && from_list_file "$f"; done
for f in /etc/apt/sources.list.d/*.sources; do [ -f "$f" ] && from_sources_file "$f"; done
if ! grep -q '^Types: deb-src' "$sources"; then
  echo "fetch-glew-source: no Debian repository for '$codename' found in the apt sources" >&2
  exit 1
fi

user="$(id -un)"
cat >"$apt_dir/apt.conf" <<CONF
Dir::State "$apt_dir/state";
Dir::State::status "$apt_dir/state/status";
Dir::Cache "$apt_dir/cache";
Dir::Etc::SourceList "$apt_dir/etc/sources.list";
Dir::Etc::SourceParts "$apt_dir/etc/sources.list.d";
Dir::Etc::Preferences "$apt_dir/etc/preferences";
Dir::Etc::PreferencesParts "$apt_dir/etc/preferences.d";
Dir::Etc::Trusted "/etc/apt/trusted.gpg";
Dir::Etc::TrustedParts "/etc/apt/trusted.gpg.d";
APT::Sandbox::User "$user";
Acquire::Languages "none";
Acquire::IndexTargets::deb::Packages::DefaultEnabled "false";
Acquire::IndexTargets::deb::Translations::DefaultEnabled "false";
Acquire::IndexTargets::deb::Contents-deb::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons::DefaultEnabled "false";
Acquire::IndexTargets::deb::DEP-11-icons-small::DefaultEnabled "false";
Acquire::IndexTargets::deb::CNF::DefaultEnabled "false";
CONF
export APT_CONFIG="$apt_dir/apt.conf"

echo "fetch-glew-source: updating the private source index" >&2
apt-get -q update >"$work/apt-update.log" 2>&1 || { cat "$work/apt-update.log" >&2; exit 1; }

dl="$work/download"
rm -rf "$dl" "$out"
mkdir -p "$dl"
echo "fetch-glew-source: downloading the glew source package" >&2
(cd "$dl" && apt-get -q source --download-only glew) >"$work/apt-source.log" 2>&1 ||
  { cat "$work/apt-source.log" >&2; exit 1; }

dsc=("$dl"/glew_*.dsc)
[ -f "${dsc[0]}" ] || { echo "fetch-glew-source: no glew .dsc downloaded" >&2; exit 1; }
# dpkg-source checks every file's size and checksums listed in the .dsc and fails on a mismatch.
dpkg-source --no-copy -x "${dsc[0]}" "$out" >"$work/dpkg-source.log" 2>&1 ||
  { cat "$work/dpkg-source.log" >&2; exit 1; }
for f in src/glew.c include/GL/glew.h include/GL/wglew.h; do
  [ -f "$out/$f" ] || { echo "fetch-glew-source: $f missing from the glew source package" >&2; exit 1; }
done
basename "${dsc[0]}" >"$out/.unpacked"
echo "$out"
