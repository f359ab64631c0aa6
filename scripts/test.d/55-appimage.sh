#!/usr/bin/env bash
# The test build's AppImage with its stack, in a bare Debian 12 root (make appimage-check runs
# the same on the release build). Needs root for the chroot and its mounts.
set -euo pipefail
cd "$(dirname "$0")/../.."
if [ "$(id -u)" != 0 ]; then
  echo "55-appimage: not run: the minimal root needs root (chroot, mounts); run make test as root" >&2
  exit 1
fi
cmake --build build-test -j "${JOBS:-$(nproc)}" --target velto-desktop velto_desktop_files appimage_runtime >/dev/null
tests/packaging/appimage_check.sh build-test
