#!/usr/bin/env bash
# The three packages as built: what the package tools say of them, what they carry and where it
# goes, and the package kind in each packaged program file.
# Usage: package_checks.sh PACKAGES_DIR BUILD_DIR ROOTS_DIR
set -uo pipefail
packages=$(realpath "$1") build=$(realpath "$2") roots=$3
mkdir -p "$roots"
roots=$(realpath "$roots")
repo=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
id=$(sed -n 's/^APP_IDENTIFIER:STRING=//p' "$build/CMakeCache.txt")
deb=$packages/velto-desktop_${version}_amd64.deb
rpm=$packages/velto-desktop-${version}-1.x86_64.rpm
appimage=$packages/Velto-${version}-x86_64.AppImage
source "$repo/tests/packaging/shared.sh"
has() { grep -q -- "$2" <<<"$1"; }
lacks() { ! grep -q -- "$2" <<<"$1"; }
markers() { grep -ao '__VELTO_PACKAGE_KIND_IS_[A-Z]\{3\}' "$1" | sort | uniq -c | awk '{print $1, $2}'; }
png_size() { python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); print("%dx%d" % struct.unpack(">II", d[16:24]) if d[:8]==b"\x89PNG\r\n\x1a\n" else "not-png")' "$1"; }

echo "packages of $version ($id):"
for file in "$deb" "$rpm" "$appimage"; do check "built: $(basename "$file")" test -s "$file"; done

# What the Debian and RPM tools make of them.
lintian_out=$(lintian -EvIL +pedantic "$deb" 2>&1)
check 'lintian: no error' lacks "$lintian_out" '^E:'
rpmlint_out=$(rpmlint "$rpm" 2>&1)
# A release package is signed with the release key, which this machine's rpm does not hold; a
# test build's is not signed at all. Its signatures are checked by the repository tests.
check 'rpmlint: no error but of the signature (none, or by a key not held here)' \
  test -z "$(grep ': E: ' <<<"$rpmlint_out" | grep -v -E ': E: (no-signature|unknown-key)')"
[ "$failed" = 0 ] || { echo "$lintian_out"; echo "$rpmlint_out"; }

control=$(dpkg-deb --field "$deb" Depends Recommends)
check '.deb: dependencies found by dpkg-shlibdeps (WebKitGTK 4.1, GTK 3, libsoup 3)' \
  bash -c 'grep -q "libwebkit2gtk-4.1-0" <<<"$0" && grep -q "libgtk-3-0" <<<"$0" && grep -q "libsoup-3.0-0" <<<"$0"' "$control"
check '.deb: libsodium is linked in, not depended on' lacks "$control" 'libsodium'
# The status icon library is opened at run time: an update by dpkg -i adds no package.
check '.deb: the status icon library is recommended, not depended on' \
  bash -c '! grep -q "^Depends: .*libayatana" <<<"$0" && grep -q "^Recommends: .*libayatana-appindicator3-1" <<<"$0"' "$control"
check '.deb: depends on the trust store https needs' has "$control" '^Depends: .*ca-certificates'
check '.deb: recommends pkexec, a Secret Service keyring and the status icon library' \
  has "$control" '^Recommends: pkexec | policykit-1, gnome-keyring | keepassxc | kwalletmanager, libayatana-appindicator3-1$'
requires=$(rpm -qp --requires "$rpm" 2>/dev/null)
check '.rpm: soname requirements found by rpm' has "$requires" 'libwebkit2gtk-4.1.so.0()(64bit)'
check '.rpm: libsodium is linked in, not required' lacks "$requires" 'libsodium'
check '.rpm: the status icon library is not required (rpm -U adds no package)' lacks "$requires" 'libayatana'
# Sonames with their symbol versions, the loader and rpm's own features: no distribution's names.
check '.rpm: requires sonames and versions only' \
  test -z "$(grep -vE '^[^ ]+\.so(\.[0-9]+)*(\([^)]*\))+$|^rpmlib\(|^rtld\(' <<<"$requires")"
check '.rpm: recommends the trust store, pkexec, a Secret Service keyring and the status icon library' \
  test "$(rpm -qp --recommends "$rpm" 2>/dev/null | sort)" = "$(printf '%s\n' '(gnome-keyring or keepassxc or kwalletmanager)' '(pkexec or polkit)' ca-certificates 'libayatana-appindicator3.so.1()(64bit)' | sort)"
check '.rpm: not relocatable (no Prefix)' test "$(rpm -qp --qf '%{PREFIXES}' "$rpm" 2>/dev/null)" = '(none)'

# What the packages carry, unpacked as their tools unpack them (real installs: root_install_test.sh).
deb_root=$roots/deb
rm -rf "$deb_root" && mkdir -p "$deb_root"
check '.deb: unpacks with dpkg-deb' dpkg-deb -x "$deb" "$deb_root"
rpm_root=$roots/rpm
rm -rf "$rpm_root" && mkdir -p "$rpm_root"
check '.rpm: unpacks with rpm2cpio' bash -c 'cd "$0" && rpm2cpio "$1" | cpio -idm --quiet' "$rpm_root" "$rpm"
check '.rpm: every file of the package is in the payload' \
  bash -c 'for f in $(rpm -qlp "$1" 2>/dev/null); do [ -e "$0$f" ] || exit 1; done' "$rpm_root" "$rpm"

man=$(zcat "$deb_root/usr/share/man/man1/velto-desktop.1.gz" 2>/dev/null)
# Each option has its own entry (.TP, then the option in bold) under OPTIONS.
for option in --toggle --hidden --version --help; do
  check "man page: documents $option" \
    bash -c 'grep -A1 -x ".TP" <<<"$0" | grep -qxF ".B $1"' "$man" "${option//-/\\-}"
done

for root in "$deb_root" "$rpm_root"; do
  kind=$(basename "$root")
  check "$kind: the program is in /usr/bin" test -x "$root/usr/bin/velto-desktop"
  check "$kind: the desktop entry is where launchers look" test -f "$root/usr/share/applications/$id.desktop"
  check "$kind: the metainfo is where software centres look" test -f "$root/usr/share/metainfo/$id.metainfo.xml"
  check "$kind: copyright and changelog in /usr/share/doc/velto-desktop" \
    test -f "$root/usr/share/doc/velto-desktop/copyright" -a -f "$root/usr/share/doc/velto-desktop/changelog.gz"
  check "$kind: the scalable icon" test -f "$root/usr/share/icons/hicolor/scalable/apps/$id.svg"
  for size in 16 32 48 64 128 256 512; do
    check "$kind: the ${size} px icon is a ${size}x${size} PNG" \
      test "$(png_size "$root/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" 2>/dev/null)" = "${size}x${size}"
  done
done

# The marker that says how the program was shipped: written into the packaged program file only.
check '.deb: the packaged program says DEB' test "$(markers "$deb_root/usr/bin/velto-desktop")" = "1 __VELTO_PACKAGE_KIND_IS_DEB"
check '.rpm: the packaged program says RPM' test "$(markers "$rpm_root/usr/bin/velto-desktop")" = "1 __VELTO_PACKAGE_KIND_IS_RPM"
extract=$roots/appimage
rm -rf "$extract" && mkdir -p "$extract"
check 'AppImage: --appimage-extract' bash -c 'cd "$0" && "$1" --appimage-extract >/dev/null' "$extract" "$appimage"
check 'AppImage: the packaged program says APP' \
  test "$(markers "$extract/squashfs-root/usr/bin/velto-desktop")" = "1 __VELTO_PACKAGE_KIND_IS_APP"
check 'the build tree'"'"'s program keeps its own marker' \
  test "$(markers "$build/velto-desktop")" = "1 __VELTO_PACKAGE_KIND_IS_APP"
check 'AppImage: "AI" 0x02 at byte 8 of an ELF file' \
  test "$(od -An -tx1 -N11 "$appimage" | tr -d ' \n')" = 7f454c46020101034149 -o \
       "$(od -An -tx1 -j8 -N3 "$appimage" | tr -d ' \n')" = 414902
check 'AppImage: a zstd squashfs follows the runtime' \
  bash -c 'unsquashfs -s -o "$("$0" --appimage-offset)" "$0" | grep -q "Compression zstd"' "$appimage"
check 'AppImage: AppRun, the desktop entry and the icon at the top' \
  test -L "$extract/squashfs-root/AppRun" -a -f "$extract/squashfs-root/$id.desktop" -a -f "$extract/squashfs-root/$id.png"

# Desktop entry, metainfo and the window icon.
validate=$(desktop-file-validate "$deb_root/usr/share/applications/$id.desktop" 2>&1)
check 'desktop-file-validate: no error, warning or hint' test -z "$validate"
[ -z "$validate" ] || echo "$validate"
entry=$(cat "$deb_root/usr/share/applications/$id.desktop")
check 'desktop entry: StartupWMClass is the application identifier' has "$entry" "^StartupWMClass=$id\$"
check 'desktop entry: the action that shows or hides the window' \
  bash -c 'grep -qx "Name=Afficher / masquer" <<<"$0" && grep -qx "Exec=velto-desktop --toggle" <<<"$0"' "$entry"
check 'desktop entry: Comment in English and in French' \
  bash -c 'grep -qx "Comment\[fr\]=Velto — tes serveurs de jeu sur ton PC" <<<"$0" && grep -q "^Comment=" <<<"$0"' "$entry"
appstream=$(appstreamcli validate --pedantic --no-net "$deb_root/usr/share/metainfo/$id.metainfo.xml" 2>&1)
check 'appstreamcli validate --pedantic: valid' has "$appstream" 'Validation was successful'
check "metainfo: the release list names $version" \
  grep -q "<release version=\"$version\"" "$deb_root/usr/share/metainfo/$id.metainfo.xml"
check 'the window icon is the rendering of the same drawing' "$repo/tools/render-window-icon.sh" --check

end_checks packages
