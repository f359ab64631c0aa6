#!/usr/bin/env bash
# repo_check.sh [JOBS]   (make repo-check; needs root)
#
# The repositories with the real packages. Two releases of this tree, as shipped (the release
# profile, only the release public key replaced by the test key) with the versions 0.3.0 and
# 0.3.1, are cut one after the other into the same folder, which the dev service serves on
# loopback. Then:
# - apt on a minimal Debian 12 root: the source with its signed-by keyring installs 0.3.0,
#   `apt update && apt upgrade` after the second release installs 0.3.1, and a copy of the
#   repository whose InRelease another key signed is refused;
# - dnf into a scratch root with gpgcheck=1 and repo_gpgcheck=1: installs 0.3.0 and upgrades to
#   0.3.1, with their signatures checked, and refuses the .rpm re-signed with another key. The
#   Fedora libraries the package requires do not exist for Debian's dnf: a small unsigned
#   package from a second local repository provides those names (listed in the output), and
#   the packages' scriptlets are not run;
# - zsync turns a copy of the 0.3.0 AppImage into the 0.3.1 one from the published .zsync, and
#   says how many bytes it fetched (bench/README.md keeps the figure);
# - readelf shows the update information of the released AppImage.
set -uo pipefail
jobs=${1:-4}
repo=$(cd "$(dirname "$0")/../.." && pwd)
[ "$(id -u)" = 0 ] || {
  echo "repo-check: needs root (the minimal root's chroot and mounts)" >&2
  exit 1
}
. "$repo/tests/packaging/release_keys.sh"
work=$(mktemp -d /tmp/velto-repo-check.XXXXXX)
build=$repo/build-repo-check
older=0.3.0 newer=0.3.1
services=()
# remove_tree: the work folder goes once nothing is mounted under it.
source "$repo/tests/packaging/root_session.sh"
cleanup() {
  local pid
  for pid in "${services[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  remove_tree "$work"
}
trap cleanup EXIT
source "$repo/tests/packaging/shared.sh"
quietly() { "$@" >/dev/null 2>&1; }
is() { [ "$("${@:2}")" = "$1" ]; }
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

export GNUPGHOME=$work/gnupg
key=$(make_gpg_key "$GNUPGHOME" "Velto test release")
other_home=$work/other-gnupg
other_key=$(make_gpg_key "$other_home" "Someone else")
port=$(free_port)
base=http://127.0.0.1:$port/releases
out=$work/releases

# release VERSION: this tree as shipped, carrying VERSION, cut into the shared folder.
release() {
  cmake -S "$repo" -B "$build" -G "Unix Makefiles" -DVELTO_PROFILE=release -DVELTO_TESTS=OFF \
    -DVELTO_AUTOMATION=OFF -DVELTO_SANITIZE=OFF -DVELTO_VERSION="$1" \
    -DRELEASE_PUBKEY_FILE="$repo/tests/fixtures/release-test.pub" >"$work/build-$1.log" 2>&1 &&
    RELEASE_GPG_KEY=$key "$repo/packaging/release.py" --build-dir "$build" \
      --key "$repo/tests/fixtures/release-test.key" --out "$out" --base-url "$base" --jobs "$jobs" \
      --notes "Release $1" >>"$work/build-$1.log" 2>&1 || {
    tail -n 20 "$work/build-$1.log" >&2
    return 1
  }
}


echo "repo-check: releasing $older and $newer of this tree (release profile, test key)"
release "$older" || exit 1
serve "$out" "$port" || exit 1
cp "$out/Velto-$older-x86_64.AppImage" "$work/older.AppImage"

echo "readelf:"
check "the released AppImage's .upd_info names the zsync file on the release site" \
  quietly grep -qxF "zsync|https://velto.gg/releases/latest/Velto-x86_64.AppImage.zsync" \
  <(readelf -p .upd_info "$out/Velto-$older-x86_64.AppImage" | sed -n 's/^ *\[ *0\]  //p')
readelf -p .upd_info "$out/Velto-$older-x86_64.AppImage" | sed -n 's/^ *\[ *0\]/   /p'

# The minimal Debian 12 root: apt brings the package's dependencies from the Debian mirror.
root=$work/root
"$repo/tests/packaging/minimal_root.sh" "$root" >/dev/null || exit 1
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
in_root() { chroot "$root" env DEBIAN_FRONTEND=noninteractive LC_ALL=C "$@"; }
installed_deb() { in_root dpkg-query -W -f '${Version}' velto-desktop 2>/dev/null; }
cp "$out/velto-archive-keyring.gpg" "$root/usr/share/keyrings/velto-archive-keyring.gpg"
echo "deb [signed-by=/usr/share/keyrings/velto-archive-keyring.gpg] $base stable main" \
  >"$root/etc/apt/sources.list.d/velto.list"

echo "apt:"
quietly in_root apt-get update -q
in_root apt-get install -y -q --no-install-recommends velto-desktop >"$work/apt-install.log" 2>&1
check "apt install velto-desktop installs $older from the repository" is "$older" installed_deb ||
  tail -n 15 "$work/apt-install.log"

echo "dnf:"
# What the package requires that only Fedora's repositories have, provided by one stand-in.
requires=$(rpm -qp --requires "$out/velto-desktop-$older-1.x86_64.rpm" 2>/dev/null | grep -v '^rpmlib(' | sort -u)
echo "    stood in for: $(tr '\n' ' ' <<<"$requires")"
stand_in=$work/stand-in
mkdir -p "$stand_in/repo"
{
  printf 'Name: velto-test-fedora-base\nVersion: 1\nRelease: 1\nSummary: stand-in\nLicense: MIT\nBuildArch: noarch\nAutoReqProv: no\n'
  while read -r name rest; do
    [ -n "$name" ] && printf 'Provides: %s\n' "$name"
  done <<<"$requires"
  printf '%%description\nstand-in\n%%files\n'
} >"$stand_in/base.recipe"
quietly rpmbuild -bb --define "_topdir $stand_in/build" "$stand_in/base.recipe"
cp "$stand_in"/build/RPMS/noarch/*.rpm "$stand_in/repo/"
quietly createrepo_c --no-database "$stand_in/repo"
# dnf_root NAME BASE_URL ARGS...: dnf into the scratch root NAME with velto.repo for BASE_URL.
dnf_root() {
  local name=$1 url=$2
  shift 2
  mkdir -p "$work/repos-$name"
  sed "s|$base|$url|" "$out/velto.repo" >"$work/repos-$name/velto.repo"
  printf '[fedora-stand-in]\nname=stand-in\nbaseurl=file://%s\ngpgcheck=0\n' "$stand_in/repo" >"$work/repos-$name/stand-in.repo"
  dnf -y --installroot="$work/dnf-$name" --setopt=reposdir="$work/repos-$name" --setopt=cachedir="$work/dnf-cache-$name" \
    --releasever=12 --noplugins --setopt=install_weak_deps=False --setopt=tsflags=noscripts "$@"
}
installed_rpm() {
  local version
  [ -d "$work/dnf-$1" ] && version=$(rpm --root "$work/dnf-$1" -q --qf '%{VERSION}\n' velto-desktop 2>/dev/null) &&
    echo "$version"
}
dnf_root good "$base" install velto-desktop >"$work/dnf-install.log" 2>&1
check "dnf install velto-desktop installs $older, its signatures checked" is "$older" installed_rpm good ||
  tail -n 15 "$work/dnf-install.log"
check '... having imported the release key to check them' quietly grep -F "Importing GPG key 0x${key: -8}" "$work/dnf-install.log"
echo "repo-check: releasing $newer into the same folder"
release "$newer" || exit 1
check 'the second release keeps the first in the apt index' \
  is 2 grep -c '^Package: velto-desktop$' "$out/dists/stable/main/binary-amd64/Packages"
in_root apt-get update -q >"$work/apt-update.log" 2>&1
in_root apt-get upgrade -y -q >"$work/apt-upgrade.log" 2>&1
check "apt update && apt upgrade installs $newer" is "$newer" installed_deb || tail -n 15 "$work/apt-upgrade.log"

dnf_root good "$base" upgrade --refresh velto-desktop >"$work/dnf-upgrade.log" 2>&1
check "dnf upgrade installs $newer" is "$newer" installed_rpm good || tail -n 15 "$work/dnf-upgrade.log"


forged_port=$(free_port)
forged=$work/forged
cp -a "$out" "$forged"
GNUPGHOME=$other_home gpg --batch --quiet --yes -u "$other_key" --clearsign -o "$forged/dists/stable/InRelease" "$forged/dists/stable/Release"
GNUPGHOME=$other_home gpg --batch --quiet --yes -u "$other_key" -abs -o "$forged/dists/stable/Release.gpg" "$forged/dists/stable/Release"
serve "$forged" "$forged_port" || exit 1
echo "deb [signed-by=/usr/share/keyrings/velto-archive-keyring.gpg] http://127.0.0.1:$forged_port/releases stable main" \
  >"$root/etc/apt/sources.list.d/velto.list"
apt_log=$(in_root apt-get update -q 2>&1)
check 'apt refuses the repository whose InRelease another key signed' \
  quietly grep -F "NO_PUBKEY ${other_key: -16}" <<<"$apt_log"
check '... and calls it not signed' quietly grep -F "/releases stable InRelease' is not signed" <<<"$apt_log"

echo "dnf refusal:"
# The folder with its newest .rpm re-signed by another key and metadata otherwise right (rebuilt
# and signed with the release key).
resigned=$work/resigned
cp -a "$out" "$resigned"
GNUPGHOME=$other_home quietly rpmsign --addsign --define "__gpg /usr/bin/gpg" --define "_gpg_name $other_key" \
  "$resigned/velto-desktop-$newer-1.x86_64.rpm"
quietly createrepo_c --general-compress-type gz --no-database "$resigned"
gpg --batch --yes -u "$key" -a --detach-sign -o "$resigned/repodata/repomd.xml.asc" "$resigned/repodata/repomd.xml"
resigned_port=$(free_port)
serve "$resigned" "$resigned_port" || exit 1
dnf_log=$(dnf_root resigned "http://127.0.0.1:$resigned_port/releases" install velto-desktop 2>&1)
check 'dnf refuses the .rpm re-signed with another key' \
  quietly grep -F "Public key for velto-desktop-$newer-1.x86_64.rpm is not installed" <<<"$dnf_log" ||
  tail -n 15 <<<"$dnf_log"
check '... and installs nothing' test -z "$(installed_rpm resigned)"

echo "zsync:"
zsync_log=$(cd "$work" && zsync -i older.AppImage -o updated.AppImage "$base/latest/Velto-x86_64.AppImage.zsync" 2>&1)
check "zsync updates the $older AppImage from the published .zsync" test $? = 0
check "... to a file identical to the released $newer" cmp -s "$work/updated.AppImage" "$out/Velto-$newer-x86_64.AppImage"
fetched=$(sed -n 's/.*fetched \([0-9]*\).*/\1/p' <<<"$zsync_log" | tail -n 1)
echo "    zsync $older -> $newer: fetched ${fetched:-?} of $(stat -c %s "$out/Velto-$newer-x86_64.AppImage") bytes"

end_checks repo-check
