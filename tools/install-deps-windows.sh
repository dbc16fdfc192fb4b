#!/usr/bin/env bash
# Installs what the Windows cross build and its Wine test need, on top of the
# normal build dependencies. GLEW for Windows is compiled from Debian's source
# package (tools/release/fetch-glew-source.sh), so dpkg-dev provides dpkg-source.
# Usage: tools/install-deps-windows.sh [extra package ...]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
exec "$here/install-deps.sh" \
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 \
  wine wine64 xvfb xauth dpkg-dev "$@"
