#!/usr/bin/env bash
# root_install_test.sh OLD_RELEASE NEW_RELEASE [CASE...]
#
# The shipped .deb and .rpm on a minimal Debian 12 root, as a user gets it: `apt install ./velto-desktop_*.deb`
# resolves every dependency from Debian; the installed program shows the sign-in screen under Xvfb;
# then, with the newer signed release offered by a TLS stand-in for the service's site:
#   update   the real pkexec (a polkit rule for the user stands in for the password dialog) installs
#            it, and the program restarts as the new version and asks for updates again;
#   denied   a refused pkexec leaves the old version installed and shows "Mise à jour annulée.",
#            after exactly one download of the package;
#   preinst  a newer .deb whose preinst exits 1: the old version stays installed and runs, and the
#            page says the install failed;
#   rpm      the older .rpm, installed with rpm --root (no --nodeps) into the same Debian system
#            without the .deb, its rpm database told the sonames of the root's libraries: the
#            program installs the newer .rpm through pkexec rpm -U and restarts as the new version.
# OLD_RELEASE and NEW_RELEASE are release folders as release_packages.sh cuts them. Runs as root;
# the cases run in a network namespace of their own, where the site's host is on loopback.
set -uo pipefail
old=$(realpath "$1") new=$(realpath "$2")
shift 2
cases=("$@")
((${#cases[@]})) || cases=(update denied preinst rpm)
repo=$(cd "$(dirname "$0")/../.." && pwd)
here=$repo/tests/packaging

# prepare_rpm_root BASE DEST RPM: BASE's system without the .deb, with Debian's rpm (which the
# updater runs) and an rpm database that knows the sonames of the root's libraries, then RPM
# installed into it with rpm --root and no --nodeps: its requirements resolve against them.
prepare_rpm_root() {
  local base=$1 dest=$2 rpm=$3 recipe provides
  cp -a "$base" "$dest"
  mount_root "$dest"
  chroot "$dest" dpkg -r velto-desktop >/dev/null 2>&1
  mount --bind "$archives" "$dest/var/cache/apt/archives" && root_mounts+=("$dest/var/cache/apt/archives")
  chroot "$dest" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get install -y -q --no-install-recommends rpm \
    >>"$work/apt.log" 2>&1 || {
    unmount_roots
    tail -n 20 "$work/apt.log"
    return 1
  }
  unmount_roots
  # One database for rpm --root here and for rpm in the root (Debian's rpm keeps it in $HOME).
  mkdir -p "$dest/etc/rpm" "$dest/var/lib/rpm"
  echo '%_dbpath /var/lib/rpm' >"$dest/etc/rpm/macros"
  provides=$(find "$dest/usr/lib/x86_64-linux-gnu" -maxdepth 1 -name '*.so*' \( -type f -o -type l \) |
    /usr/lib/rpm/elfdeps --provides | sort -u)
  recipe=$work/system-libraries.rpmspec
  {
    printf 'Name: debian-system-libraries\nVersion: 12\nRelease: 1\nSummary: The libraries of this Debian root\n'
    printf 'License: none\nBuildArch: x86_64\n'
    # The loader's hash style, which glibc provides on RPM distributions.
    echo 'Provides: rtld(GNU_HASH)'
    sed 's/^/Provides: /' <<<"$provides"
    printf '%%description\nThe sonames of the libraries that Debian installed in this root.\n%%files\n'
  } >"$recipe"
  rpmbuild -bb --quiet --define "_topdir $work/rpmbuild" "$recipe" >"$work/rpmbuild.log" 2>&1 || {
    tail -n 20 "$work/rpmbuild.log"
    return 1
  }
  rpm --root "$dest" --dbpath /var/lib/rpm --initdb
  rpm --root "$dest" --dbpath /var/lib/rpm -i "$work"/rpmbuild/RPMS/x86_64/debian-system-libraries-12-1.x86_64.rpm \
    >"$work/rpm.log" 2>&1 || {
    cat "$work/rpm.log"
    return 1
  }
  if rpm --root "$dest" --dbpath /var/lib/rpm -U "$rpm" >>"$work/rpm.log" 2>&1; then
    echo "  ok   rpm --root -U $(basename "$rpm"): every requirement resolves, without --nodeps"
  else
    echo "  FAIL rpm --root -U $(basename "$rpm"): every requirement resolves, without --nodeps"
    cat "$work/rpm.log"
    return 1
  fi
}

if [ -z "${VELTO_IN_NETNS:-}" ]; then
  # Everything that reaches Debian's mirror happens first; the cases then run cut off from it.
  work=$(mktemp -d /tmp/velto-root-install.XXXXXX)
  export VELTO_DEB_WORK=$work
  source "$here/root_session.sh"
  trap 'unmount_roots; remove_tree "$work"' EXIT
  trap 'exit 143' TERM INT
  site=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["platforms"]["linux-x86_64-deb"]["url"])' "$old/latest.json")
  site_host=$(python3 -c 'import sys,urllib.parse; print(urllib.parse.urlsplit(sys.argv[1]).hostname)' "$site")
  export VELTO_SITE_HOST=$site_host
  old_deb=$(ls "$old"/velto-desktop_*_amd64.deb)
  echo "root install: apt install ./$(basename "$old_deb") on a minimal Debian 12"
  base=$work/base
  # A desktop session's bus and keyring are there before the program, as on any desktop.
  "$here/minimal_root.sh" "$base" dbus gnome-keyring >/dev/null || exit 1
  mount_root "$base"
  archives=${VELTO_ROOT_CACHE:-/var/cache/velto-test-roots}/apt-archives
  mkdir -p "$archives/partial"
  mount --bind "$archives" "$base/var/cache/apt/archives" && root_mounts+=("$base/var/cache/apt/archives")
  cp "$old_deb" "$base/tmp/"
  chroot "$base" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get update -q >"$work/apt.log" 2>&1
  # Recommends are installed, as apt does by default: pkexec and a keyring come with the program.
  chroot "$base" env DEBIAN_FRONTEND=noninteractive LC_ALL=C apt-get install -y -q "/tmp/$(basename "$old_deb")" \
    >>"$work/apt.log" 2>&1
  status=$?
  unmount_roots
  if [ "$status" != 0 ]; then
    echo "  FAIL apt install ./$(basename "$old_deb") resolves every dependency"
    tail -n 30 "$work/apt.log"
    exit 1
  fi
  echo "  ok   apt install ./$(basename "$old_deb") resolves every dependency"
  make_tls_stand_in
  trust_stand_in "$base"
  add_tester "$base"
  if [[ " ${cases[*]} " == *" rpm "* ]]; then
    echo "root install: rpm --root -U ./$(basename "$(ls "$old"/velto-desktop-*.rpm)") on the same Debian 12, without the .deb"
    prepare_rpm_root "$base" "$work/rpmbase" "$(ls "$old"/velto-desktop-*.rpm)" || exit 1
  fi
  export VELTO_IN_NETNS=1
  unshare -n -- "$0" "$old" "$new" "${cases[@]}"
  exit $?
fi

# ---- inside the network namespace -------------------------------------------------------------
work=$VELTO_DEB_WORK site_host=$VELTO_SITE_HOST
source "$here/root_session.sh"
current_root='' service='' xvfb='' last_text=''
# Whatever a case leaves running ends with it, and its mounts go before the work folder does.
end_case() {
  [ -z "$current_root" ] || stop_root_processes "$current_root"
  [ -z "$service" ] || { kill "$service" 2>/dev/null; wait "$service" 2>/dev/null; }
  service=''
  unmount_roots
  [ -z "$current_root" ] || remove_tree "$current_root"
  current_root=''
}
trap 'end_case; [ -z "$xvfb" ] || kill "$xvfb" 2>/dev/null' EXIT
trap 'exit 143' TERM INT
ip link set lo up
# glibc's AI_ADDRCONFIG counts a lone 127.0.0.1 as no address at all.
ip addr add 127.0.0.2/8 dev lo
identifier=gg.velto.desktop
old_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$old/latest.json")
new_version=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["version"])' "$new/latest.json")
source "$here/shared.sh"
installed_version() { chroot "$1" dpkg-query -W -f='${db:Status-Status} ${Version}' velto-desktop 2>/dev/null; }
admin() { curl -s --cacert "$work/tls/ca.crt" --resolve "$site_host:443:127.0.0.1" "https://$site_host/__admin/$1"; }
kind=deb
update_checks() { admin requests | python3 -c 'import json,sys; print(json.load(sys.stdin)["counts"].get("GET /api/desktop/update/linux/x86_64/" + sys.argv[1], 0))' "$kind"; }
rpm_version() { rpm --root "$1" --dbpath /var/lib/rpm -q --qf '%{VERSION}' velto-desktop 2>/dev/null; }
downloads() { admin requests | python3 -c 'import json,sys; c=json.load(sys.stdin)["counts"]; print(sum(v for k, v in c.items() if k.startswith("GET /releases/") and k.endswith(".deb")))'; }
# signin_without PATTERN: the window shows the sign-in screen and nothing that matches PATTERN.
signin_without() {
  local text
  text=$(window_text "$Xvfb_display" "$(main_window "$Xvfb_display" "$identifier")") || return 1
  last_text=$text
  grep -qiE 'Se connecter avec Discord|Sign in with Discord' <<<"$text" && ! grep -qiE -- "$1" <<<"$text"
}
checks_above() { [ "$(update_checks)" -gt "$1" ]; }
wait_until() { # wait_until SECONDS COMMAND...: the command succeeds within SECONDS
  local deadline=$((SECONDS + $1))
  shift
  while ((SECONDS < deadline)); do
    "$@" && return 0
    sleep 0.25
  done
  return 1
}

# Xvfb picks a free display itself and writes its number once it listens.
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
wait_until 20 test -s "$work/display" || {
  echo "Xvfb did not start"
  exit 1
}
Xvfb_display=:$(head -n 1 "$work/display")

# A release folder with the newer .deb replaced by one whose preinst fails.
failing_release() {
  local dir=$work/failing-release name unpacked
  mkdir -p "$dir"
  name=$(basename "$(ls "$new"/velto-desktop_*_amd64.deb)")
  unpacked=$work/failing-unpacked
  rm -rf "$unpacked"
  dpkg-deb -R "$new/$name" "$unpacked"
  printf '#!/bin/sh\necho "preinst: refusing to install" >&2\nexit 1\n' >"$unpacked/DEBIAN/preinst"
  chmod 755 "$unpacked/DEBIAN/preinst"
  dpkg-deb -b --root-owner-group "$unpacked" "$dir/$name" >/dev/null
  minisign -S -s "$repo/tests/fixtures/release-test.key" -m "$dir/$name" -x "$dir/$name.minisig" \
    -t "timestamp:$(date +%s)	file:$name	version:$new_version" </dev/null >/dev/null
  python3 - "$new/latest.json" "$dir/latest.json" "$dir/$name.minisig" <<'EOF'
import base64, json, sys
manifest = json.load(open(sys.argv[1]))
signature = base64.b64encode(open(sys.argv[3], "rb").read()).decode()
manifest["platforms"] = {"linux-x86_64-deb": dict(manifest["platforms"]["linux-x86_64-deb"], signature=signature)}
json.dump(manifest, open(sys.argv[2], "w"), indent=2)
EOF
  echo "$dir"
}

run_case() {
  local case=$1 root=$work/root-$1 offered=$new rule=yes pid before base=$work/base
  current_root=$root
  kind=deb
  [ "$case" = rpm ] && kind=rpm base=$work/rpmbase
  echo "root install: $case"
  cp -a "$base" "$root"
  [ "$case" = denied ] && rule=no
  [ "$case" = preinst ] && offered=$(failing_release)
  polkit_rule "$root" "$rule"
  mount_root "$root"
  node "$repo/tools/dev-service/server.mjs" --port 443 --origin "https://$site_host" --quiet \
    --tls-cert "$work/tls/site.crt" --tls-key "$work/tls/site.key" --releases "$offered" >"$work/service-$case.log" 2>&1 &
  service=$!
  wait_until 20 bash -c "curl -s --cacert '$work/tls/ca.crt' --resolve '$site_host:443:127.0.0.1' https://$site_host/__admin/health | grep -q true" || {
    failed=$((failed + 1))
    echo "  FAIL $case: the TLS stand-in for https://$site_host starts"
    cat "$work/service-$case.log"
    end_case
    return
  }
  start_system_services "$root" || failed=$((failed + 1))
  start_program "$root" "$Xvfb_display" "$work/program-$case.log"

  check "$case: $old_version shows the sign-in screen, read from the window" \
    wait_for_text "$Xvfb_display" "$identifier" 'Se connecter avec Discord|Sign in with Discord' 60
  check "$case: the window is the program's, titled Velto" \
    bash -c '[ "$(DISPLAY=$0 xdotool getwindowname "$1")" = Velto ]' "$Xvfb_display" "$(main_window "$Xvfb_display" "$identifier")"
  check "$case: $new_version is offered over https from the stand-in" \
    wait_for_text "$Xvfb_display" "$identifier" "Version $new_version (disponible|is out)" 60
  before=$(update_checks)
  pid=$(program_pids "$root" | head -n 1)
  check "$case: the banner's Update button is clicked" click_update "$Xvfb_display" "$identifier"

  case $case in
  update)
    check "update: dpkg has $new_version installed" \
      wait_until 120 bash -c '[ "$(chroot "$0" dpkg-query -W -f="\${db:Status-Status} \${Version}" velto-desktop)" = "installed $1" ]' "$root" "$new_version"
    check "update: the program restarts and asks for updates again" \
      wait_until 90 checks_above "$before"
    check "update: the running program is the new file, not the replaced one" wait_until 30 runs_current_file "$root"
    check "update: the sign-in screen shows again, with no update offered (it is $new_version) and nothing failed" \
      wait_until 30 signin_without 'échoué|failed|disponible|is out'

    ;;
  denied)
    check 'denied: the page shows the cancelled line' \
      wait_for_text "$Xvfb_display" "$identifier" 'Mise à jour annulée|Update cancelled' 90
    check "denied: $old_version stays installed" test "$(installed_version "$root")" = "installed $old_version"
    check 'denied: exactly one attempt (one download of the package)' test "$(downloads)" = 1
    check 'denied: the program still runs' test -n "$(program_pids "$root")"
    ;;
  rpm)
    check "rpm: rpm has $new_version installed" \
      wait_until 120 bash -c '[ "$(rpm --root "$0" --dbpath /var/lib/rpm -q --qf "%{VERSION}" velto-desktop)" = "$1" ]' "$root" "$new_version"
    check "rpm: the program restarts as $new_version and asks for updates again" wait_until 90 checks_above "$before"
    check "rpm: the running program is the new file, not the replaced one" wait_until 30 runs_current_file "$root"
    check "rpm: the sign-in screen shows again, with no update offered (it is $new_version) and nothing failed" \
      wait_until 30 signin_without 'échoué|failed|disponible|is out'

    ;;
  preinst)
    check 'preinst: the page says the install failed' \
      wait_for_text "$Xvfb_display" "$identifier" 'La mise à jour a échoué|The update failed' 90
    check "preinst: $old_version stays installed" test "$(installed_version "$root")" = "installed $old_version"
    check "preinst: $old_version still runs" bash -c '[ -n "$0" ] && kill -0 "$0"' "$pid"
    ;;
  esac
  [ "$failed" = 0 ] || {
    echo "  --- the window read: ${last_text:-nothing}"
    echo "  --- program log"
    tail -n 20 "$work/program-$case.log"
  }
  end_case
}

for c in "${cases[@]}"; do run_case "$c"; done
kill "$xvfb" 2>/dev/null
end_checks "root install"
