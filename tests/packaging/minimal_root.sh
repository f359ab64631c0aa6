#!/usr/bin/env bash
# minimal_root.sh DEST [extra Debian packages...]
# minimal_root.sh --cache-only [extra Debian packages...]
#
# Makes DEST a bare Debian 12 root (debootstrap --variant=minbase bookworm), unpacked from a cached
# tarball so that only the first run pays for debootstrap. --cache-only fills the cache and makes no
# root: a test that runs without the network (in a namespace of its own) prepares its root first. Extra packages are installed into DEST with
# apt from the same mirror; the root with those extras is cached too, keyed by the sorted list.
#
# Cache: ${VELTO_ROOT_CACHE:-/var/cache/velto-test-roots}. The mirror is the first Debian one named in
# /etc/apt/sources.list or /etc/apt/sources.list.d/* (VELTO_DEBIAN_MIRROR and
# VELTO_DEBIAN_SECURITY_MIRROR override them); the root gets the security suite too.
set -euo pipefail

if (($# < 1)); then
  echo "usage: $0 DEST [extra Debian packages...]" >&2
  exit 2
fi
dest=$1
shift
extras=("$@")
cache_only=0
[ "$dest" = --cache-only ] && cache_only=1

[ "$(id -u)" -eq 0 ] || {
  echo "minimal_root: needs root (debootstrap, chroot)" >&2
  exit 1
}
command -v debootstrap >/dev/null || {
  echo "minimal_root: debootstrap is missing (scripts/bootstrap.sh installs it)" >&2
  exit 1
}

cache=${VELTO_ROOT_CACHE:-/var/cache/velto-test-roots}
suite=bookworm
mkdir -p "$cache"

# The mirror this machine already uses for SUITE: one-line (deb URL suite) or deb822 (URIs:) form.
# WANT is "main" for the archive or "security" for the security archive.
debian_mirror() {
  local want=$1 files=() f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] && files+=("$f")
  done
  ((${#files[@]})) || return 1
  local wanted=$suite
  [ "$want" = security ] && wanted=$suite-security
  awk -v suite="$wanted" '
    /^[[:space:]]*#/ { next }
    $1 == "deb" { url = ""; for (i = 2; i < NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { url = $i; s = $(i + 1); break }
                  if (url != "" && s == suite) { print url; exit } }
    /^URIs:/ { uri = $2 }
    /^Suites:/ { for (i = 2; i <= NF; i++) if ($i == suite) { print uri; exit } }
  ' "${files[@]}" | head -n 1
}

mirror=${VELTO_DEBIAN_MIRROR:-$(debian_mirror main || true)}
security_mirror=${VELTO_DEBIAN_SECURITY_MIRROR:-$(debian_mirror security || true)}
[ -n "$mirror" ] || {
  echo "minimal_root: no Debian $suite mirror in /etc/apt/sources.list*" >&2
  exit 1
}

# One writer per cache entry: a concurrent caller waits for the tarball rather than racing debootstrap.
exec 9>"$cache/.lock"
flock 9

base_tar=$cache/$suite-minbase.tar
if [ ! -s "$base_tar" ]; then
  work=$(mktemp -d "$cache/.debootstrap.XXXXXX")
  echo "minimal_root: debootstrap --variant=minbase $suite from $mirror (cached once)" >&2
  debootstrap --variant=minbase "$suite" "$work" "$mirror" >"$cache/debootstrap.log" 2>&1 || {
    tail -n 20 "$cache/debootstrap.log" >&2
    rm -rf "$work"
    exit 1
  }
  # The root's apt uses the same mirrors, with the security suite when this machine has one: the
  # machine's libraries (WebKitGTK) come from there, so packages built here depend on those versions.
  {
    echo "deb $mirror $suite main"
    echo "deb $mirror $suite-updates main"
    [ -z "$security_mirror" ] || echo "deb $security_mirror $suite-security main"
  } >"$work/etc/apt/sources.list"
  rm -rf "$work/var/cache/apt/archives/"*.deb "$work/var/lib/apt/lists/"* 2>/dev/null || true
  tar -C "$work" --numeric-owner -cf "$base_tar.tmp" .
  mv "$base_tar.tmp" "$base_tar"
  rm -rf "$work"
fi

# Name resolution inside a root as on this machine: its resolver, and the lines of its /etc/hosts
# that name the mirrors (some machines reach the mirror only through such a line).
resolve_like_this_machine() {
  local root=$1 url host
  cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
  for url in "$mirror" "$security_mirror"; do
    host=${url#*://}
    host=${host%%/*}
    host=${host%%:*}
    [ -n "$host" ] || continue
    grep -qwF "$host" "$root/etc/hosts" 2>/dev/null && continue
    awk -v host="$host" '!/^[[:space:]]*#/ { for (i = 2; i <= NF; i++) if ($i == host) { print; next } }' /etc/hosts >>"$root/etc/hosts"
  done
}

# Mounts the kernel file systems apt and maintainer scripts need while they run, and undoes them.
mounted=()
mount_for_apt() {
  local root=$1
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount --bind /dev "$root/dev" && mounted+=("$root/dev")
}
unmount_all() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  mounted=()
}
trap unmount_all EXIT
# Removes a scratch root only once nothing is mounted in it (a bound /dev must never be emptied).
remove_scratch() {
  unmount_all
  if awk '{print $2}' /proc/self/mounts | grep -qF "$1/"; then
    echo "minimal_root: not removing $1: still mounted" >&2
    return 1
  fi
  rm -rf "$1"
}

source_tar=$base_tar
if ((${#extras[@]})); then
  key=$(printf '%s\n' "${extras[@]}" | LC_ALL=C sort -u | sha256sum | cut -c1-16)
  extras_tar=$cache/$suite-minbase-$key.tar
  if [ ! -s "$extras_tar" ]; then
    work=$(mktemp -d "$cache/.extras.XXXXXX")
    tar -C "$work" --numeric-owner -xf "$base_tar"
    resolve_like_this_machine "$work"
    mount_for_apt "$work"
    echo "minimal_root: installing ${extras[*]} (cached once)" >&2
    if ! chroot "$work" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get update -q >"$cache/extras-$key.log" 2>&1 ||
      ! chroot "$work" env DEBIAN_FRONTEND=noninteractive LC_ALL=C \
        apt-get install -y -q --no-install-recommends "${extras[@]}" >>"$cache/extras-$key.log" 2>&1; then
      tail -n 20 "$cache/extras-$key.log" >&2
      remove_scratch "$work"
      exit 1
    fi
    chroot "$work" apt-get clean
    unmount_all
    tar -C "$work" --numeric-owner -cf "$extras_tar.tmp" .
    mv "$extras_tar.tmp" "$extras_tar"
    remove_scratch "$work"
  fi
  source_tar=$extras_tar
fi
flock -u 9
((cache_only == 0)) || exit 0

mkdir -p "$dest"
if [ -n "$(ls -A "$dest" 2>/dev/null)" ]; then
  echo "minimal_root: $dest is not empty" >&2
  exit 1
fi
tar -C "$dest" --numeric-owner -xf "$source_tar"
# The top folder is the root's "/": every user must be able to enter it (mktemp made it 0700).
chmod 755 "$dest"
resolve_like_this_machine "$dest"
echo "$dest"
