#!/usr/bin/env bash
# The AppImage of a built tree, as shipped: the runtime's own tests, then the AppImage built from
# BUILD_DIR and started in a bare Debian 12 root (appimage_root_test.sh) inside a private desktop
# session and network namespace. With --update (make appimage-check, on the release build with
# the test release key) the root test also updates an older release, the program of an older
# commit (older_appimage.sh), to a signed newer one: BUILD_DIR relinked one patch version up,
# then put back. scripts/test.d/55-appimage.sh runs the rest on the test build.
# Usage: appimage_check.sh BUILD_DIR [--update]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$1
update=${2:-}
jobs=${JOBS:-$(nproc)}
identifier=$(sed -n 's/^APP_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
site=$(sed -n 's/^SERVICE_SITE:STRING=//p' "$build/CMakeCache.txt")
source tests/packaging/shared.sh
version=$(configured_version "$build")
runtime=$build/appimage-runtime/velto-appimage-runtime
out=$(mktemp -d /tmp/velto-appimage-check.XXXXXX)
restore() {
  restore_version "$build" "$version" "$jobs"
  rm -rf "$out"
}
trap restore EXIT

tests/packaging/runtime_test.sh "$runtime"
packaging/appimage/build-appimage.sh "$runtime" "$build" "$identifier" "$out/Velto.AppImage" 2>/dev/null
echo "AppImage $version: $(($(stat -c %s "$out/Velto.AppImage") / 1000000)) MB"

env=(VELTO_PRIVATE_NETWORK=1 VELTO_SITE="$site")
if [ "$update" = --update ]; then
  older_version=$(tests/packaging/older_appimage.sh "$runtime" "$out/Older.AppImage")
  echo "the older release: $older_version, the program of an older commit"
  newer=$(python3 -c 'import sys; a, b, c = map(int, sys.argv[1].split(".")); print(f"{a}.{b}.{c + 1}")' "$version")
  echo "the newer release: $newer, signed with the test key"
  cmake -S . -B "$build" -DVELTO_VERSION="$newer" >/dev/null
  cmake --build "$build" -j "$jobs" --target velto-desktop velto_desktop_files >/dev/null
  mkdir -p "$out/release"
  packaging/appimage/build-appimage.sh "$runtime" "$build" "$identifier" "$out/release/Velto-x86_64.AppImage" 2>/dev/null
  minisign -S -s tests/fixtures/release-test.key -m "$out/release/Velto-x86_64.AppImage" \
    -t "timestamp:$(date +%s)"$'\t'"file:Velto-x86_64.AppImage"$'\t'"version:$newer" </dev/null >/dev/null
  echo "$newer" >"$out/release/version"
  env+=(VELTO_UPDATE_FROM="$out/Older.AppImage" VELTO_UPDATE_FROM_VERSION="$older_version"
    VELTO_UPDATE_RELEASE="$out/release")
fi

# The root test runs without the network: its minimal root is cached first.
mapfile -t root_packages < <(grep -v '^#' tests/packaging/appimage_root_packages.txt)
tests/packaging/minimal_root.sh --cache-only "${root_packages[@]}" || exit 1

# A network namespace of its own, so the stand-in can take the site's port on loopback;
# 127.0.0.2 beside 127.0.0.1 lets glibc's AI_ADDRCONFIG resolve a name mapped to loopback.
unshare -n bash -c 'ip link set lo up && ip addr add 127.0.0.2/8 dev lo && exec "$@"' _ \
  env "${env[@]}" scripts/with-desktop.sh -- tests/packaging/appimage_root_test.sh "$out/Velto.AppImage"
