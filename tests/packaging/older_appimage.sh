#!/usr/bin/env bash
# The older release the AppImage update test starts from: the program of an older commit
# (default 0e871f3, 0.2.3), release profile with the test release key, built once in a git
# worktree of that commit and cached. It is packed by today's packaging/appimage (bundle.py and
# the runtime of RUNTIME), as that commit's own AppImage carried no stack and cannot start in a
# minimal root; the program, and so the updater under test, is the older commit's.
# Usage: older_appimage.sh RUNTIME OUTPUT   (writes OUTPUT and prints its version)
set -euo pipefail
runtime=$(realpath "$1")
output=$2
commit=${VELTO_OLDER_COMMIT:-0e871f3}
repo=$(cd "$(dirname "$0")/../.." && pwd)
cache=${VELTO_OLDER_CACHE:-/var/cache/velto-appimage-older}/$commit
mkdir -p "$cache"
exec 9>"$cache/.lock"
flock 9
if [ ! -s "$cache/build/velto-desktop" ]; then
  if [ ! -d "$cache/src" ]; then
    git -C "$repo" worktree add --detach "$cache/src" "$commit" >/dev/null 2>&1
  fi
  (cd "$cache/src" && npm ci --no-audit --no-fund >"$cache/npm.log" 2>&1) || {
    tail -n 20 "$cache/npm.log" >&2
    exit 1
  }
  cmake -S "$cache/src" -B "$cache/build" -G "Unix Makefiles" -DVELTO_PROFILE=release -DVELTO_TESTS=OFF \
    -DRELEASE_PUBKEY_FILE="$cache/src/tests/fixtures/release-test.pub" >"$cache/build.log" 2>&1
  cmake --build "$cache/build" -j "${JOBS:-$(nproc)}" --target velto-desktop velto_desktop_files \
    >>"$cache/build.log" 2>&1 || {
    tail -n 30 "$cache/build.log" >&2
    exit 1
  }
fi
if [ ! -s "$cache/Velto.AppImage" ]; then
  identifier=$(sed -n 's/^APP_IDENTIFIER:STRING=//p' "$cache/build/CMakeCache.txt")
  "$repo/packaging/appimage/build-appimage.sh" "$runtime" "$cache/build" "$identifier" \
    "$cache/Velto.AppImage" 2>/dev/null
fi
flock -u 9
cp "$cache/Velto.AppImage" "$output"
sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cache/build/CMakeCache.txt"
