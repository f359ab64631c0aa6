#!/usr/bin/env bash
# Builds the three packages of a configured build tree into OUT_DIR: the .deb and the .rpm with
# CPack (the package-kind marker is written on CPack's staged tree) and the AppImage.
# Usage: build-packages.sh BUILD_DIR OUT_DIR [JOBS]
set -euo pipefail
build=$(cd "$1" && pwd)
mkdir -p "$2"
out=$(cd "$2" && pwd)
jobs=${3:-$(nproc)}

cmake --build "$build" -j "$jobs" --target velto-desktop velto_desktop_files appimage_runtime
(cd "$build" && cpack -G "DEB;RPM" -B "$build/_cpack" >"$build/_cpack.log" 2>&1) || {
  cat "$build/_cpack.log" >&2
  echo "build-packages: cpack failed" >&2
  exit 1
}
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
identifier=$(sed -n 's/^APP_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
mv "$build/_cpack/velto-desktop_${version}_amd64.deb" "$build/_cpack/velto-desktop-${version}-1.x86_64.rpm" "$out/"
"$(dirname "$0")/appimage/build-appimage.sh" "$build/appimage-runtime/velto-appimage-runtime" \
  "$build" "$identifier" "$out/Velto-${version}-x86_64.AppImage"
