#!/usr/bin/env bash
# deb_resolves.sh DEB: on a minimal Debian 12 root, apt resolves every dependency of DEB from
# Debian's archive and brings the trust store, pkexec and a Secret Service keyring with it. apt
# plans the install (--simulate) without unpacking: the short form of root_install_test.sh's install.
set -uo pipefail
deb=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/velto-deb-resolves.XXXXXX)
root=$work/root
# remove_tree: the work folder goes once nothing is mounted under it.
source "$here/root_session.sh"
cleanup() { remove_tree "$work"; }
trap cleanup EXIT
source "$here/shared.sh"

echo "deb resolves: $(basename "$deb") on a minimal Debian 12"
"$here/minimal_root.sh" "$root" >/dev/null || exit 1
mount -t proc proc "$root/proc"
cp "$deb" "$root/tmp/"
chroot "$root" env LC_ALL=C apt-get update -q >"$work/update.log" 2>&1 || {
  tail -n 20 "$work/update.log"
  exit 1
}
plan=$(chroot "$root" env LC_ALL=C apt-get install --simulate -q "/tmp/$(basename "$deb")" 2>&1)
status=$?
installs=$(awk '$1 == "Inst" { print $2 }' <<<"$plan")
check 'apt install ./DEB resolves every dependency' test "$status" = 0
check 'the program itself is installed' grep -qx velto-desktop <<<"$installs"
for package in ca-certificates pkexec gnome-keyring; do
  check "$package comes with it" grep -qx "$package" <<<"$installs"
done
[ "$failed" = 0 ] || tail -n 30 <<<"$plan"
end_checks "deb resolves"
