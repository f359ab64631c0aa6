#!/usr/bin/env bash
# repos_test.sh RUNTIME
#
# The repositories that packaging/release.py writes, read by the distributions' own clients over
# loopback (the dev service serves the release folder), from small packages made here: a .deb,
# an .rpm and an AppImage on RUNTIME (our AppImage runtime) holding a few megabytes, in two
# versions released one after the other into the same folder. Checks apt (signed-by keyring,
# a newer release seen, a foreign signature refused), dnf (gpgcheck and repo_gpgcheck, unsigned
# and re-signed packages refused), the AppImage's update information and its zsync delta, and
# that a release failing half-way leaves the folder as it was. `make repo-check` does the same
# with the real packages on minimal Debian 12 roots.
set -uo pipefail
(($# == 1)) || {
  echo "usage: $0 RUNTIME" >&2
  exit 2
}
runtime=$(realpath "$1")
repo=$(cd "$(dirname "$0")/../.." && pwd)
. "$repo/tests/packaging/release_keys.sh"
work=$(mktemp -d /tmp/velto-repos-test.XXXXXX)
services=()
cleanup() {
  local pid
  for pid in "${services[@]}"; do kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
source "$repo/tests/packaging/shared.sh"

# A free loopback port for the dev service, known before the release names it.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
site=http://127.0.0.1:$port
base=$site/releases
out=$work/releases
export GNUPGHOME=$work/gnupg
key=$(make_gpg_key "$GNUPGHOME" "Velto test release")
other_home=$work/other-gnupg
other_key=$(make_gpg_key "$other_home" "Someone else")
[ -n "$key" ] && [ -n "$other_key" ] || { echo "repos: cannot make the test keys" >&2; exit 1; }
head -c $((3 << 20)) /dev/urandom >"$work/payload"

# make_packages VERSION: the three packages of VERSION in work/packages-VERSION, and a build
# folder that names that version and the site.
make_packages() {
  local version=$1 dir=$work/packages-$1 tree=$work/tree-$1
  mkdir -p "$dir" "$tree/deb/DEBIAN" "$tree/deb/usr/bin" "$tree/AppDir" "$work/build-$version"
  printf 'CMAKE_PROJECT_VERSION:STATIC=%s\nSERVICE_SITE:STRING=%s\n' "$version" "$site" \
    >"$work/build-$version/CMakeCache.txt"
  printf '#!/bin/sh\necho velto %s\n' "$version" >"$tree/deb/usr/bin/velto-desktop"
  chmod 755 "$tree/deb/usr/bin/velto-desktop"
  printf 'Package: velto-desktop\nVersion: %s\nArchitecture: amd64\nMaintainer: Velto <release@velto.invalid>\nDescription: Velto test package\n' \
    "$version" >"$tree/deb/DEBIAN/control"
  dpkg-deb --root-owner-group -Zgzip --build "$tree/deb" "$dir/velto-desktop_${version}_amd64.deb" >/dev/null
  cat >"$tree/velto.recipe" <<EOF
Name: velto-desktop
Version: $version
Release: 1
Summary: Velto test package
License: MIT
AutoReqProv: no
%global debug_package %{nil}
%description
Velto test package
%install
mkdir -p %{buildroot}/usr/bin
printf '#!/bin/sh\\necho velto %{version}\\n' > %{buildroot}/usr/bin/velto-desktop
chmod 755 %{buildroot}/usr/bin/velto-desktop
%files
/usr/bin/velto-desktop
EOF
  rpmbuild -bb --quiet --target x86_64 --define "_topdir $tree/rpm" "$tree/velto.recipe" >/dev/null 2>&1
  cp "$tree/rpm/RPMS/x86_64/velto-desktop-$version-1.x86_64.rpm" "$dir/"
  printf '#!/bin/sh\necho velto %s\n' "$version" >"$tree/AppDir/AppRun"
  chmod 755 "$tree/AppDir/AppRun"
  cp "$work/payload" "$tree/AppDir/payload"
  mksquashfs "$tree/AppDir" "$tree/image" -comp zstd -b 128K -root-owned -noappend -quiet -no-progress >/dev/null
  cat "$runtime" "$tree/image" >"$dir/Velto-$version-x86_64.AppImage"
  chmod 755 "$dir/Velto-$version-x86_64.AppImage"
}

# release VERSION [ENV...]: packaging/release.py publishes the packages of VERSION into the folder.
release() {
  local version=$1
  shift
  env RELEASE_GPG_KEY="$key" "$@" "$repo/packaging/release.py" --build-dir "$work/build-$version" \
    --key "$repo/tests/fixtures/release-test.key" --out "$out" --base-url "$base" \
    --packages "$work/packages-$version"
}


# apt with its own state, sources and keyring folder, as root with nothing of the machine's.
apt_dir=$work/apt
mkdir -p "$apt_dir"/{etc/sources.list.d,etc/preferences.d,etc/trusted.gpg.d,keyrings,state/lists/partial,cache/archives/partial}
: >"$apt_dir/status"
apt_options=(-o Dir::Etc="$apt_dir/etc" -o Dir::State="$apt_dir/state" -o Dir::State::status="$apt_dir/status"
  -o Dir::Cache="$apt_dir/cache" -o APT::Sandbox::User=root -o Debug::NoLocking=1 -o APT::Architecture=amd64
  -o APT::Architectures=amd64)
apt_private() { apt-get -q "${apt_options[@]}" "$@"; }
# apt_source URL: the one source line README gives, with the keyring it downloaded.
apt_source() {
  echo "deb [signed-by=$apt_dir/keyrings/velto-archive-keyring.gpg] $1 stable main" >"$apt_dir/etc/sources.list"
}
candidate() { apt-cache "${apt_options[@]}" policy velto-desktop 2>/dev/null | awk '/Candidate:/ { print $2 }'; }

# dnf into a scratch root, with the repository file it downloaded.
dnf_root() {
  dnf -y --installroot="$work/dnf-$1" --setopt=reposdir="$work/yum.repos.d-$1" --setopt=cachedir="$work/dnf-cache-$1" \
    --releasever=12 --noplugins --setopt=install_weak_deps=False "${@:2}"
}
installed_rpm() {
  local version
  [ -d "$work/dnf-$1" ] && version=$(rpm --root "$work/dnf-$1" -q --qf '%{VERSION}\n' velto-desktop 2>/dev/null) &&
    echo "$version"
}
quietly() { "$@" >/dev/null 2>&1; }
is() { [ "$("${@:2}")" = "$1" ]; }

make_packages 1.0.0
make_packages 1.1.0
serve_ready=0
echo "repositories:"
release 1.0.0 >/dev/null && serve "$out" "$port" && serve_ready=1
check 'release 1.0.0 with its repositories' test "$serve_ready" = 1
((serve_ready)) || { echo "repositories: $passed passed, $failed failed"; exit 1; }

for file in dists/stable/InRelease dists/stable/Release dists/stable/Release.gpg \
  dists/stable/main/binary-amd64/Packages dists/stable/main/binary-amd64/Packages.gz \
  repodata/repomd.xml repodata/repomd.xml.asc velto.repo velto-archive-keyring.gpg \
  latest/Velto-x86_64.AppImage.zsync; do
  check "the folder has $file" test -s "$out/$file"
done
keyring=$out/velto-archive-keyring.gpg
check 'InRelease verifies with the published keyring' quietly gpgv --keyring "$keyring" "$out/dists/stable/InRelease"
check 'Release.gpg verifies Release with the published keyring' \
  quietly gpgv --keyring "$keyring" "$out/dists/stable/Release.gpg" "$out/dists/stable/Release"
check 'Release lists the Packages index with its SHA256' \
  grep -q " $(sha256sum <"$out/dists/stable/main/binary-amd64/Packages" | cut -d' ' -f1) .* main/binary-amd64/Packages$" \
  "$out/dists/stable/Release"
check 'repomd.xml.asc verifies with the published keyring' \
  quietly gpgv --keyring "$keyring" "$out/repodata/repomd.xml.asc" "$out/repodata/repomd.xml"
check 'velto.repo asks for both signatures' \
  bash -c 'grep -qx "gpgcheck=1" "$0" && grep -qx "repo_gpgcheck=1" "$0" && grep -qx "baseurl=$1" "$0"' "$out/velto.repo" "$base"

# The AppImage: update information written in, then signed, still runs.
appimage=$out/Velto-1.0.0-x86_64.AppImage
info="zsync|$site/releases/latest/Velto-x86_64.AppImage.zsync"
check 'readelf -p .upd_info shows the update information' \
  bash -c 'readelf -p .upd_info "$0" | grep -qF "]  $1"' "$appimage" "$info"
# section_tail_is_zero FILE TEXT: the .upd_info section is TEXT followed by zero bytes only.
section_tail_is_zero() {
  local offset size
  read -r offset size < <(readelf -S -W "$1" | awk '$2 == ".upd_info" { print $5, $6 }')
  python3 -c '
import sys
offset, size, text = int(sys.argv[2], 16), int(sys.argv[3], 16), sys.argv[4].encode()
data = open(sys.argv[1], "rb").read()[offset:offset + size]
sys.exit(not (size == 1024 and data.startswith(text) and data[len(text):] == bytes(size - len(text))))
' "$1" "$offset" "$size" "$2"
}
check 'the section is the string, then zero bytes to its 1024' section_tail_is_zero "$appimage" "$info"
# reserved_and_empty FILE NAME SIZE: the section NAME has SIZE bytes, all zero.
reserved_and_empty() {
  local hex
  hex=$(readelf -S -W "$1" | awk -v name="$2" '$2 == name { print $6 }')
  [ -n "$hex" ] && [ $((16#$hex)) = "$3" ] && [ -z "$(readelf -p "$2" "$1" | grep '^ *\[')" ]
}
check 'the runtime reserves .sha256_sig (1024 bytes), left empty' reserved_and_empty "$appimage" .sha256_sig 1024
check 'the runtime reserves .sig_key (8192 bytes), left empty' reserved_and_empty "$appimage" .sig_key 8192
check 'its minisign signature covers the written image' \
  minisign -Vq -p "$repo/tests/fixtures/release-test.pub" -m "$appimage"
check 'the written image still runs' \
  bash -c '[ "$(APPIMAGE_EXTRACT_AND_RUN=1 TMPDIR="$1" "$0" 2>/dev/null)" = "velto 1.0.0" ]' "$appimage" "$work"
rpm --dbpath "$work/rpmdb" --import "$out/velto-archive-keyring.asc"
check 'the .rpm carries an OpenPGP signature that rpm -K checks with the published key' \
  bash -c 'rpm --dbpath "$0" -K "$1" | grep -q ": digests signatures OK$"' "$work/rpmdb" "$out/velto-desktop-1.0.0-1.x86_64.rpm"

# apt: the README's commands (keyring and source), then what apt finds.
curl -sf -o "$apt_dir/keyrings/velto-archive-keyring.gpg" "$base/velto-archive-keyring.gpg"
apt_source "$base"
check 'apt-get update reads the signed repository' quietly apt_private update
check 'apt offers velto-desktop 1.0.0' is 1.0.0 candidate
(cd "$work" && quietly apt_private download velto-desktop)
check 'apt-get download fetches the released .deb' \
  cmp -s "$work/velto-desktop_1.0.0_amd64.deb" "$out/velto-desktop_1.0.0_amd64.deb"

# dnf: velto.repo as README gives it, installs with both signatures checked.
mkdir -p "$work/yum.repos.d-good"
curl -sf -o "$work/yum.repos.d-good/velto.repo" "$base/velto.repo"
check 'dnf install velto-desktop installs 1.0.0 from the signed repository' \
  quietly dnf_root good install velto-desktop
check '... and rpm knows it as 1.0.0' is 1.0.0 installed_rpm good

# The second release, into the same folder.
check 'release 1.1.0 into the same folder' quietly release 1.1.0
check 'the apt index lists both versions' \
  bash -c '[ "$(grep -c "^Version: 1\.[01]\.0$" "$0")" = 2 ]' "$out/dists/stable/main/binary-amd64/Packages"
quietly apt_private update
check 'apt-get update sees 1.1.0' is 1.1.0 candidate
dnf_log=$(dnf_root good upgrade --refresh velto-desktop 2>&1)
check 'dnf upgrade installs 1.1.0' test $? = 0
check '... and rpm knows it as 1.1.0' is 1.1.0 installed_rpm good

# zsync: the older AppImage becomes the newer from the published .zsync.
cp "$work/packages-1.0.0/Velto-1.0.0-x86_64.AppImage" "$work/older.AppImage"
zsync_log=$(cd "$work" && zsync -i older.AppImage -o updated.AppImage "$base/latest/Velto-x86_64.AppImage.zsync" 2>&1)
zsync_status=$?
check 'zsync updates the 1.0.0 AppImage from the published .zsync' test "$zsync_status" = 0
check '... to a file identical to the released 1.1.0' cmp -s "$work/updated.AppImage" "$out/Velto-1.1.0-x86_64.AppImage"
fetched=$(sed -n 's/.*fetched \([0-9]*\).*/\1/p' <<<"$zsync_log" | tail -n 1)
echo "    zsync: fetched ${fetched:-?} of $(stat -c %s "$out/Velto-1.1.0-x86_64.AppImage") bytes"

# refused STATUS LOG TEXT...: the client failed and said each TEXT.
refused() {
  local status=$1 log=$2 text
  shift 2
  [ "$status" != 0 ] || return 1
  for text in "$@"; do
    grep -qF -- "$text" <<<"$log" || { echo "    missing \"$text\" in: $log"; return 1; }
  done
}

# Refusals. A second service offers forged copies of the folder.
forged_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
forged=$work/forged
cp -a "$out" "$forged"
forged_base=http://127.0.0.1:$forged_port/releases
serve "$forged" "$forged_port" || exit 1
resign_inrelease() {
  GNUPGHOME=$other_home gpg --batch --quiet --yes -u "$other_key" --clearsign -o "$forged/dists/stable/InRelease" "$forged/dists/stable/Release"
  GNUPGHOME=$other_home gpg --batch --quiet --yes -u "$other_key" -abs -o "$forged/dists/stable/Release.gpg" "$forged/dists/stable/Release"
}
resign_inrelease
rm -rf "$apt_dir/state/lists"
mkdir -p "$apt_dir/state/lists/partial"
apt_source "$forged_base"
apt_log=$(apt_private update 2>&1)
apt_status=$?
check 'apt-get update refuses an InRelease signed by another key' \
  refused "$apt_status" "$apt_log" "NO_PUBKEY ${other_key: -16}" "The repository '$forged_base stable InRelease' is not signed"
check '... and offers nothing from it' test -z "$(candidate | grep -v '(none)')"

# forged_rpm CASE: the forged folder's 1.1.0 .rpm unsigned, or signed by another key, with
# metadata that is otherwise right (rebuilt and signed with the release key).
forged_rpm() {
  local rpm_file=$forged/velto-desktop-1.1.0-1.x86_64.rpm
  cp "$work/packages-1.1.0/velto-desktop-1.1.0-1.x86_64.rpm" "$rpm_file"
  if [ "$1" = re-signed ]; then
    GNUPGHOME=$other_home rpmsign --addsign --define "__gpg /usr/bin/gpg" --define "_gpg_name $other_key" "$rpm_file" >/dev/null 2>&1
  fi
  createrepo_c --quiet --general-compress-type gz --no-database "$forged" >/dev/null
  gpg --batch --yes -u "$key" -a --detach-sign -o "$forged/repodata/repomd.xml.asc" "$forged/repodata/repomd.xml"
}
declare -A rpm_refusal=(
  [unsigned]="Package velto-desktop-1.1.0-1.x86_64.rpm is not signed"
  [re-signed]="Public key for velto-desktop-1.1.0-1.x86_64.rpm is not installed"
)
for case in unsigned re-signed; do
  forged_rpm "$case"
  mkdir -p "$work/yum.repos.d-$case"
  sed "s|$base|$forged_base|" "$out/velto.repo" >"$work/yum.repos.d-$case/velto.repo"
  dnf_log=$(dnf_root "$case" install velto-desktop 2>&1)
  dnf_status=$?
  check "dnf refuses the $case .rpm" refused "$dnf_status" "$dnf_log" "${rpm_refusal[$case]}" "GPG check FAILED"
  check "... and installs nothing" test -z "$(installed_rpm "$case")"
done
# Repository metadata signed by another key.
cp -a "$out/repodata/." "$forged/repodata/"
GNUPGHOME=$other_home gpg --batch --yes -u "$other_key" -a --detach-sign -o "$forged/repodata/repomd.xml.asc" "$forged/repodata/repomd.xml"
cp "$out/velto-desktop-1.1.0-1.x86_64.rpm" "$forged/"
mkdir -p "$work/yum.repos.d-metadata"
sed "s|$base|$forged_base|" "$out/velto.repo" >"$work/yum.repos.d-metadata/velto.repo"
dnf_log=$(dnf_root metadata install velto-desktop 2>&1)
dnf_status=$?
check 'dnf refuses metadata whose repomd.xml.asc another key made' \
  refused "$dnf_status" "$dnf_log" "repomd.xml GPG signature verification error"
check '... and installs nothing' test -z "$(installed_rpm metadata)"

# A release that fails half-way, at the apt index (an earlier .deb in the folder that cannot be
# read), and one whose AppImage runtime has no .upd_info: each stops with one line, and the
# folder stays as it was.
snapshot() { (cd "$out" && find . -path ./.\* -prune -o -type f -print0 | sort -z | xargs -0 sha256sum); }
make_packages 1.2.0
echo 'not a package' >"$out/velto-desktop_0.9.0_amd64.deb"
before=$(snapshot)
err=$(release 1.2.0 2>&1 >/dev/null)
status=$?
check 'a release that fails at the apt index: fails with one line' \
  bash -c '[ "$0" != 0 ] && [ "$(wc -l <<<"$1")" = 1 ] && grep -q "^release: apt-ftparchive" <<<"$1"' "$status" "$err"
check '... and leaves the folder as it was' test "$(snapshot)" = "$before"
check '... with no staging folder left behind' test -z "$(find "$work" -maxdepth 1 -name '.release-*')"
rm "$out/velto-desktop_0.9.0_amd64.deb"
before=$(snapshot)
python3 -c 'import shutil, sys; shutil.copyfile("/bin/true", sys.argv[1])' "$work/plain-runtime"
tail -c +$(($(stat -c %s "$runtime") + 1)) "$work/packages-1.2.0/Velto-1.2.0-x86_64.AppImage" >"$work/image-1.2.0"
cat "$work/plain-runtime" "$work/image-1.2.0" >"$work/packages-1.2.0/Velto-1.2.0-x86_64.AppImage"
err=$(release 1.2.0 2>&1 >/dev/null)
status=$?
check 'an AppImage whose runtime has no .upd_info: refused with one line' \
  bash -c '[ "$0" != 0 ] && [ "$(wc -l <<<"$1")" = 1 ] && grep -q "^release: the runtime has no .upd_info section" <<<"$1"' "$status" "$err"
check '... and the folder is as it was' test "$(snapshot)" = "$before"
# A service site so long that the update information does not fit the section.
long_site=https://$(printf 'v%.0s' $(seq 1100)).example
printf 'CMAKE_PROJECT_VERSION:STATIC=1.2.0\nSERVICE_SITE:STRING=%s\n' "$long_site" >"$work/build-1.2.0/CMakeCache.txt"
cp "$work/packages-1.1.0/Velto-1.1.0-x86_64.AppImage" "$work/packages-1.2.0/Velto-1.2.0-x86_64.AppImage"
err=$(release 1.2.0 2>&1 >/dev/null)
status=$?
check 'update information longer than .upd_info: refused with one line' \
  bash -c '[ "$0" != 0 ] && [ "$(wc -l <<<"$1")" = 1 ] && grep -q "^release: the update information needs 1[0-9]* bytes; .upd_info has 1024$" <<<"$1"' "$status" "$err"
check '... and the folder is as it was' test "$(snapshot)" = "$before"
err=$(release 1.1.0 2>&1 >/dev/null)
check 'the version already released is refused' grep -q "^release: version 1.1.0 is not newer than the released 1.1.0" <<<"$err"

end_checks repositories
