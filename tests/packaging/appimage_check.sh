#!/usr/bin/env bash
# The AppImage of a built tree, as shipped: the runtime's own tests, then the AppImage built from
# BUILD_DIR and started in a bare Debian 12 root (appimage_root_test.sh) inside a private desktop
# session. `make appimage-check` runs it on the release build with the test release key;
# scripts/test.d/55-appimage.sh on the test build.
# Usage: appimage_check.sh BUILD_DIR
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
identifier=$(sed -n 's/^APP_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
out=$(mktemp -d /tmp/velto-appimage-check.XXXXXX)
trap 'rm -rf "$out"' EXIT

tests/packaging/runtime_test.sh "$build/appimage-runtime/velto-appimage-runtime"
packaging/appimage/build-appimage.sh "$build/appimage-runtime/velto-appimage-runtime" "$build" \
  "$identifier" "$out/Velto.AppImage" 2>/dev/null
echo "AppImage: $(($(stat -c %s "$out/Velto.AppImage") / 1000000)) MB"
site=$(sed -n 's/^SERVICE_SITE:STRING=//p' "$build/CMakeCache.txt")
# A network namespace of its own, so the stand-in can take the site's port on loopback;
# 127.0.0.2 beside 127.0.0.1 lets glibc's AI_ADDRCONFIG resolve a name mapped to loopback.
unshare -n bash -c 'ip link set lo up && ip addr add 127.0.0.2/8 dev lo && exec "$@"' _ \
  env VELTO_PRIVATE_NETWORK=1 VELTO_SITE="$site" \
  scripts/with-desktop.sh -- tests/packaging/appimage_root_test.sh "$out/Velto.AppImage"
