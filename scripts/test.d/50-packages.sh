#!/usr/bin/env bash
# The short form of the package tests (`make package-check` tests the release packages as shipped,
# on minimal Debian 12 roots). Here, the packages built from the test build (CPack over its install
# tree, and the AppImage with our runtime): the runtime on its own, what the package tools say,
# apt's plan for the .deb on a minimal Debian 12 root (as root, where debootstrap is installed),
# the unpacked programs under Xvfb, and the update loop from a 0.2.3 AppImage to a signed 0.2.4
# that packaging/release.py cuts. The 0.2.4 build is the test build reconfigured with another
# version (a relink), and the test build is put back to its own version afterwards.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build-test
jobs=${JOBS:-$(nproc)}
work=$(mktemp -d /tmp/velto-packages.XXXXXX)
source tests/packaging/shared.sh
version=$(configured_version "$build")

restore() {
  restore_version "$build" "$version" "$jobs"
  rm -rf "$work"
}
trap restore EXIT

tests/packaging/runtime_test.sh "$build/appimage-runtime/velto-appimage-runtime"
tests/packaging/release_test.sh

echo "building the $version packages from $build"
packaging/build-packages.sh "$build" "$work/packages" "$jobs" >/dev/null
tests/packaging/package_checks.sh "$work/packages" "$build" "$work/roots"
if [ "$(id -u)" = 0 ] && command -v debootstrap >/dev/null; then
  tests/packaging/deb_resolves.sh "$work/packages/velto-desktop_${version}_amd64.deb"
else
  echo "deb resolves: skipped (needs root and debootstrap)"
fi

echo "cutting the signed 0.2.4 release from $build"
cmake -S . -B "$build" -DVELTO_VERSION=0.2.4 >/dev/null
. tests/packaging/release_keys.sh
export GNUPGHOME=$work/gnupg RELEASE_GPG_KEY
RELEASE_GPG_KEY=$(make_gpg_key "$GNUPGHOME" "Velto test release")
packaging/release.py --build-dir "$build" --key tests/fixtures/release-test.key --out "$work/releases" \
  --base-url http://localhost:3000/releases --jobs "$jobs" --notes "Faster start"
cmake -S . -B "$build" -UVELTO_VERSION >/dev/null
cmake --build "$build" -j "$jobs" --target velto-desktop >/dev/null

# Where FUSE works the AppImage runs mounted; elsewhere the tests take the extract-and-run path.
fuse=0
if "$work/packages/Velto-$version-x86_64.AppImage" --appimage-offset >/dev/null 2>&1 &&
  probe=$(mktemp -d) && mkdir -p "$probe/AppDir" && printf '#!/bin/sh\nexit 0\n' > "$probe/AppDir/AppRun" &&
  chmod 755 "$probe/AppDir/AppRun" &&
  mksquashfs "$probe/AppDir" "$probe/img" -comp zstd -quiet -no-progress >/dev/null &&
  cat "$build/appimage-runtime/velto-appimage-runtime" "$probe/img" > "$probe/probe.AppImage" &&
  chmod 755 "$probe/probe.AppImage" && TMPDIR=$probe "$probe/probe.AppImage" 2>/dev/null; then
  fuse=1
fi
rm -rf "${probe:-/nonexistent}"
echo "FUSE usable here: $([ "$fuse" = 1 ] && echo yes, the AppImage tests run it mounted || echo no, the AppImage tests run it extracted)"

export VELTO_PACKAGES="$work/packages" VELTO_PACKAGE_ROOTS="$work/roots" VELTO_RELEASES="$work/releases"
export VELTO_FUSE_USABLE=$fuse
run=(scripts/with-desktop.sh -- npx vitest run --root tests/packaging)
if command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  unshare -n bash -c 'ip link set lo up && exec "$@"' _ "${run[@]}"
else
  "${run[@]}"
fi
