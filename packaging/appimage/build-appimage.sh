#!/usr/bin/env bash
# Builds the AppImage from a configured and built tree: installs it into an AppDir, marks the
# program file as shipped in an AppImage, adds the stack it runs on (bundle.py), and appends a
# zstd squashfs of the AppDir to the runtime.
# Usage: build-appimage.sh RUNTIME BUILD_DIR APP_IDENTIFIER OUTPUT
set -euo pipefail
runtime=$1 build=$2 identifier=$3 output=$4
here=$(cd "$(dirname "$0")" && pwd)

appdir="$build/AppDir"
rm -rf "$appdir"
cmake --install "$build" --prefix "$appdir/usr" --strip >/dev/null
python3 "$here/../set-package-kind.py" "$appdir/usr/bin/velto-desktop" APP
python3 "$here/bundle.py" "$appdir"

# What the AppImage tools and launchers look for at the top of the AppDir.
install -D -m 0755 "$here/AppRun" "$appdir/usr/lib/velto-desktop/AppRun"
ln -s usr/lib/velto-desktop/AppRun "$appdir/AppRun"
cp "$appdir/usr/share/applications/$identifier.desktop" "$appdir/$identifier.desktop"
cp "$appdir/usr/share/icons/hicolor/256x256/apps/$identifier.png" "$appdir/$identifier.png"
ln -s "$identifier.png" "$appdir/.DirIcon"

mkdir -p "$(dirname "$output")"
image=$(mktemp "$output.squashfs.XXXXXX")
trap 'rm -f "$image"' EXIT
mksquashfs "$appdir" "$image" -comp zstd -Xcompression-level 19 -b 1M -root-owned -noappend -quiet -no-progress >/dev/null
cat "$runtime" "$image" > "$output.partial"
chmod 0755 "$output.partial"
mv "$output.partial" "$output"
