#!/usr/bin/env bash
# The apt and dnf repositories and the AppImage's update information that the release step
# writes, checked with apt, dnf, rpm, gpgv, readelf and zsync over loopback, on small packages
# built here around the test build's AppImage runtime (`make repo-check` runs the same clients
# on the real packages in minimal Debian 12 roots).
set -euo pipefail
cd "$(dirname "$0")/../.."
cmake --build build-test -j "${JOBS:-$(nproc)}" --target appimage_runtime >/dev/null
tests/packaging/repos_test.sh build-test/appimage-runtime/velto-appimage-runtime
