#!/usr/bin/env bash
# The AppImage in a bare Debian 12 root (debootstrap minbase) that holds none of its stack: only
# the host's base that the AppImage leaves out on purpose (packaging/appimage/host_base.txt: the
# graphics driver, X and Wayland clients, sound) and a Secret Service provider (gnome-keyring).
# It must show the sign-in screen mounted (as root, who needs no fusermount3) and extracted (as a
# user: the root has no fusermount3, so the runtime falls back with one line); every library it
# loads from the root must be one it does not carry; a copy that lost a helper process, or a
# truncated file, fails with one line and leaves nothing mounted.
#
# With VELTO_PRIVATE_NETWORK=1 (a network namespace of the caller's, loopback up with
# 127.0.0.2 beside 127.0.0.1), it also signs in against the dev service standing in for the
# service's site over TLS and shows the servers screen; when the site is https, then again with
# the root's trust store only at Fedora's /etc/pki/tls/certs/ca-bundle.crt.
#
# Usage: [VELTO_SITE=ORIGIN] appimage_root_test.sh APPIMAGE
#        (as root, under scripts/with-desktop.sh for DISPLAY)
set -uo pipefail
appimage=$(realpath "$1")
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
# The service's site compiled into the program (https://velto.gg for a release build).
site=${VELTO_SITE:-https://velto.gg}
tester=tester
[ "$(id -u)" = 0 ] || { echo "appimage_root_test: needs root (chroot, mounts)" >&2; exit 1; }
[ -n "${DISPLAY:-}" ] || { echo "appimage_root_test: needs DISPLAY (run it under scripts/with-desktop.sh)" >&2; exit 1; }

work=$(mktemp -d /tmp/velto-appimage-root.XXXXXX)
root=$work/root
stand_in_pid=''
cleanup() {
  [ -z "$stand_in_pid" ] || { kill "$stand_in_pid" 2>/dev/null; wait "$stand_in_pid" 2>/dev/null; }
  stop_root_processes "$root"
  unmount_roots
  [ -n "${KEEP_ROOT:-}" ] && { echo "kept $work" >&2; return; }
  remove_tree "$work"
}
trap cleanup EXIT
source "$here/shared.sh"

# The root and its session: mount_root, unmount_roots, stop_root_processes, remove_tree.
source "$here/root_session.sh"

# The runtime processes of the AppImages copied into the root.
runtime_pids() {
  local pid
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
      "$root/opt/Velto.AppImage" | "$root/home/$tester/Apps/Velto.AppImage"*) echo "$pid" ;;
    esac
  done
}

# Images mounted inside the test root (other AppImages may be mounted elsewhere meanwhile).
mounted_images() { grep -c " $root/tmp/\.mount_Velto" /proc/mounts; }

# The window's text, read by OCR from a screenshot, enlarged: once made dark on light (the
# dark screens), once cut to black and white at 70% (light text on the accent colour).
shown_text() {
  local window=$1 shot=$work/shot.png
  import -window "$window" "$shot" 2>/dev/null || return 1
  convert "$shot" -colorspace Gray -resize 300% -negate -normalize "$shot.ocr.png" 2>/dev/null
  convert "$shot" -colorspace Gray -resize 300% -threshold 70% "$shot.bw.png" 2>/dev/null
  { tesseract "$shot.ocr.png" - -l eng+fra 2>/dev/null
    tesseract "$shot.bw.png" - -l eng+fra --psm 11 2>/dev/null; } | tr -s ' \n' ' '
}

program_window() { xdotool search --onlyvisible --classname "$identifier" 2>/dev/null | head -n 1; }

# shows PATTERN: waits (60 s at most) for the program's window to show text matching PATTERN.
shows() {
  local pattern=$1 window text=''
  for _ in $(seq 120); do
    window=$(program_window)
    if [ -n "$window" ]; then
      text=$(shown_text "$window")
      grep -qiE -- "$pattern" <<<"$text" && return 0
    fi
    sleep 0.5
  done
  echo "    the window never showed /$pattern/; last read: ${text:-no window}" >&2
  return 1
}
shows_sign_in() { shows 'Discord'; }

# click_word WORD: clicks the middle of the first word containing WORD, as Tesseract finds it
# in either rendering of shown_text; tries again for 20 s while the page animates.
click_word() {
  local word=$1 window shot=$work/click.png box variant
  for _ in $(seq 20); do
    window=$(program_window)
    if [ -n "$window" ] && import -window "$window" "$shot" 2>/dev/null; then
      for variant in "-negate -normalize" "-threshold 70%"; do
        # shellcheck disable=SC2086
        convert "$shot" -colorspace Gray -resize 300% $variant "$shot.ocr.png" 2>/dev/null
        # TSV columns: level page block par line word left top width height conf text
        box=$(tesseract "$shot.ocr.png" - -l eng+fra --psm 11 tsv 2>/dev/null |
          awk -F'\t' -v w="$word" 'NR > 1 && index($12, w) { print int(($7 + $9 / 2) / 3), int(($8 + $10 / 2) / 3); exit }')
        if [ -n "$box" ]; then
          # shellcheck disable=SC2086
          xdotool mousemove --window "$window" $box click 1
          return
        fi
      done
    fi
    sleep 1
  done
  return 1
}

# click_button_below WORD LABEL: clicks the button under the line that starts with WORD (the
# update banner's "Version"), once OCR reads LABEL on it; Tesseract does not find a button
# nested in a coloured box on the whole window.
click_button_below() {
  local word=$1 label=$2 window shot=$work/below.png box x y h
  window=$(program_window)
  [ -n "$window" ] || return 1
  import -window "$window" "$shot" 2>/dev/null || return 1
  convert "$shot" -colorspace Gray -resize 300% -threshold 70% "$shot.bw.png" 2>/dev/null
  box=$(tesseract "$shot.bw.png" - -l eng+fra --psm 11 tsv 2>/dev/null |
    awk -F'\t' -v w="$word" 'NR > 1 && $12 == w { print int($7 / 3), int($8 / 3), int($10 / 3); exit }')
  [ -n "$box" ] || return 1
  read -r x y h <<<"$box"
  local left=$((x - 10)) top=$((y + h + 5))
  convert "$shot" -crop "200x50+$left+$top" -colorspace Gray -resize 400% -normalize "$shot.button.png"
  tesseract "$shot.button.png" - --psm 7 2>/dev/null | grep -qi -- "$label" || return 1
  xdotool mousemove --window "$window" $((left + 100)) $((top + 25)) click 1
}

# The service's site, answered by the dev service on loopback: over https with a certificate of
# a throw-away CA that only the root trusts, the host name mapped in the root's /etc/hosts.
site_curl=()
start_stand_in() {
  local scheme=${site%%://*} hostport=${site#*://} host port
  host=${hostport%%:*} port=${hostport##*:}
  [ "$port" != "$hostport" ] || port=$([ "$scheme" = https ] && echo 443 || echo 80)
  local args=(--port "$port" --origin "$site" --quiet)
  [ -z "${VELTO_UPDATE_RELEASE:-}" ] || args+=(--releases "$VELTO_UPDATE_RELEASE")
  site_curl=(curl -s --resolve "$host:$port:127.0.0.1")
  if [ "$scheme" = https ]; then
    mkdir -p "$work/tls"
    (cd "$work/tls" &&
      openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velto test CA" \
        -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
        -keyout ca.key -out ca.crt 2>/dev/null &&
      openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout site.key -out site.csr 2>/dev/null &&
      printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$host" >site.ext &&
      openssl x509 -req -in site.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
        -extfile site.ext -out site.crt 2>/dev/null) || return 1
    # The root's trust store is this one file (no ca-certificates package in the root).
    mkdir -p "$root/etc/ssl/certs"
    cat "$work/tls/ca.crt" >>"$root/etc/ssl/certs/ca-certificates.crt"
    args+=(--tls-cert "$work/tls/site.crt" --tls-key "$work/tls/site.key")
    site_curl+=(--cacert "$work/tls/ca.crt")
  fi
  [ "$host" = localhost ] || echo "127.0.0.1 $host" >>"$root/etc/hosts"
  node "$repo/tools/dev-service/server.mjs" "${args[@]}" >"$work/service.log" 2>&1 &
  stand_in_pid=$!
  for _ in $(seq 100); do
    "${site_curl[@]}" -o /dev/null "$site/" && return 0
    sleep 0.1
  done
  cat "$work/service.log" >&2
  return 1
}

echo "AppImage in a minimal Debian 12 root:"
mapfile -t root_packages < <(grep -v '^#' "$here/appimage_root_packages.txt")
"$here/minimal_root.sh" "$root" "${root_packages[@]}" >/dev/null || exit 1
mount_root "$root"
chroot "$root" useradd -m -s /bin/sh "$tester"
chmod 755 "$root"  # the cached tarball keeps the 0700 of the folder debootstrap filled
install -m 0755 "$appimage" "$root/opt/Velto.AppImage"
check 'the root has none of the stack: no WebKitGTK, libsoup, glib-networking or FUSE' \
  test -z "$(ls "$root"/usr/lib/x86_64-linux-gnu/ | grep -E '^(libwebkit2gtk|libsoup-3|libfuse3)')" \
  -a ! -e "$root/usr/lib/x86_64-linux-gnu/gio/modules/libgiognutls.so" -a ! -e "$root/usr/bin/fusermount3"

# What the image carries, to tell its libraries from the root's.
(cd "$work" && "$appimage" --appimage-extract >/dev/null) || { echo "cannot extract $appimage" >&2; exit 1; }
carried=$work/squashfs-root
fixed=''
for library in libwebkit2gtk-4.1.so.0 libgio-2.0.so.0 libgdk_pixbuf-2.0.so.0 libgtk-3.so.0 \
  libgstreamer-1.0.so.0; do
  strings -a "$carried/usr/lib/$library" | grep -q '^/usr/lib/x86_64-linux-gnu' && fixed+=" $library"
done
check "the carried libraries name no folder of the build machine's library tree${fixed:+ (still:$fixed)}" \
  test -z "$fixed"
check 'the carried loaders.cache names the carried loaders, relative to the image'"'"'s usr' \
  test "$(grep -c '^"lib/gdk-pixbuf-2.0/2.10.0/loaders/' "$carried/usr/lib/gdk-pixbuf-2.0/2.10.0/loaders.cache")" -ge 1 \
  -a -z "$(grep -v '^"lib/' "$carried/usr/lib/gdk-pixbuf-2.0/2.10.0/loaders.cache" | grep '\.so"$')"
# The window's class is the application identifier, which names the image's desktop entry.
identifier=$(basename "$(ls "$carried"/*.desktop | head -n 1)" .desktop)

# start_in_root USER NAME [FILE]: the AppImage (FILE, /opt/Velto.AppImage by default) in a
# session of USER (its own bus, the keyring unlocked as at login), every process's loader
# recording what it maps in /tmp/ld-NAME.*.
start_in_root() {
  local user=$1 name=$2 file=${3:-/opt/Velto.AppImage} home=/root
  [ "$user" = root ] || home=/home/$user
  rm -f "$root"/tmp/ld-"$name".*
  chroot "$root" runuser -u "$user" -- env -i HOME="$home" USER="$user" PATH=/usr/bin:/bin \
    DISPLAY="$DISPLAY" LANG=C.UTF-8 NAME="$name" FILE="$file" \
    dbus-run-session -- sh -c 'export XDG_DATA_HOME=$HOME/.local/share
      echo -n test | gnome-keyring-daemon --replace --daemonize --unlock --components=secrets >/dev/null
      LD_DEBUG=libs LD_DEBUG_OUTPUT="/tmp/ld-$NAME" exec "$FILE"' \
    >"$work/$name.log" 2>"$work/$name.err" &
}

# helpers_check NAME INSIDE: WebKit's web and network processes run from the image's copy.
helpers_check() {
  local name=$1 inside=$2 pid exe found=''
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    exe=$(readlink "/proc/$pid/exe" 2>/dev/null) || continue
    case "$exe" in
      "$root$inside"*/usr/lib/webkit2gtk-4.1/WebKitWebProcess) found+=" web" ;;
      "$root$inside"*/usr/lib/webkit2gtk-4.1/WebKitNetworkProcess) found+=" network" ;;
    esac
  done
  check "$name: WebKit's web and network processes run from the image" \
    test -n "$(grep -w web <<<"$found")" -a -n "$(grep -w network <<<"$found")"
}

# stop_in_root: SIGTERM to the runtime, which passes it on and unmounts or removes its copy.
stop_in_root() {
  local pid
  for pid in $(runtime_pids); do kill -TERM "$pid"; done
  for _ in $(seq 100); do [ -z "$(runtime_pids)" ] && break; sleep 0.1; done
  stop_root_processes "$root"
}

# The libraries a run mapped from the root rather than from the image: names the image carries
# must never be among them, and the stack must come from the image.
libraries_check() {
  local name=$1 inside=$2 logs from_root leaked path
  logs=("$root"/tmp/ld-"$name".*)
  from_root=$(grep -h 'calling init: ' "${logs[@]}" | sed 's/.*calling init: //' | grep -v "^$inside" |
    grep -v '^\./' | sort -u)
  leaked=''
  for path in $from_root; do
    [ -e "$carried/usr/lib/$(basename "$path")" ] && leaked+=" $path"
  done
  check "$name: nothing that the image carries is loaded from the root${leaked:+ (loaded:$leaked)}" \
    test -z "$leaked"
  local missing=''
  for library in libwebkit2gtk-4.1.so.0 libgtk-3.so.0 libsoup-3.0.so.0 libsecret-1.so.0 \
    libglib-2.0.so.0 libgstreamer-1.0.so.0 libgiognutls.so libwebkit2gtkinjectedbundle.so; do
    grep -qh "calling init: \($inside\|\./\).*/$library\$" "${logs[@]}" || missing+=" $library"
  done
  check "$name: WebKitGTK, GTK, libsoup, libsecret, GLib, GStreamer, TLS and the injected bundle come from the image${missing:+ (not:$missing)}" \
    test -z "$missing"
}

# Mounted: root in the root needs no fusermount3, only /dev/fuse (bound from this machine).
if [ -c /dev/fuse ] && exec 3<>/dev/fuse; then
  exec 3>&-
  echo "  /dev/fuse is usable here: the mounted path runs too"
  mounted=1
else
  echo "  /dev/fuse is not usable here: only the extracted path runs"
  mounted=0
fi
((mounted)) && {
start_in_root root mounted
check 'mounted: the sign-in screen shows' shows_sign_in
check 'mounted: the image is mounted while it runs' test "$(mounted_images)" -ge 1
check 'mounted: standard error says nothing of FUSE' test -z "$(grep -i fuse "$work/mounted.err")"
helpers_check mounted /tmp/.mount_Velto_
stop_in_root
libraries_check mounted /tmp/.mount_Velto_
check 'mounted: nothing stays mounted after SIGTERM' test "$(mounted_images)" = 0
}

# Extracted: a user, and the root has no fusermount3.
start_in_root "$tester" extracted
check 'extracted: the sign-in screen shows' shows_sign_in
check 'extracted: one line on standard error says why it did not mount' \
  test "$(grep -c 'cannot mount the AppImage: fusermount3 is missing' "$work/extracted.err")" = 1
helpers_check extracted /tmp/appimage_extracted_
stop_in_root
libraries_check extracted /tmp/appimage_extracted_
check 'extracted: the extracted copy is removed' \
  test -z "$(ls -d "$root"/tmp/appimage_extracted_* 2>/dev/null)"

# The update checks the stand-in saw from a program of VERSION: "velto-updater/VERSION" asking
# the AppImage's update endpoint.
update_checks_from() {
  "${site_curl[@]}" "$site/__admin/requests" | python3 -c '
import json, sys
version = sys.argv[1]
recent = json.load(sys.stdin)["recent"]
print(sum(1 for r in recent if r["path"] == "/api/desktop/update/linux/x86_64/appimage"
          and r["headers"].get("user-agent") == "velto-updater/" + version))' "$1"
}

# The older release (VELTO_UPDATE_FROM, version VELTO_UPDATE_FROM_VERSION) updates itself to the
# signed newer one the stand-in offers (VELTO_UPDATE_RELEASE, holding Velto-x86_64.AppImage and
# its version) and restarts as it.
update_check() {
  local file=/home/$tester/Apps/Velto.AppImage newer=$VELTO_UPDATE_RELEASE/Velto-x86_64.AppImage
  local to
  to=$(cat "$VELTO_UPDATE_RELEASE/version")
  mkdir -p "$root/home/$tester/Apps"
  install -m 0755 "$VELTO_UPDATE_FROM" "$root$file"
  chroot "$root" chown -R "$tester:" "/home/$tester/Apps"
  start_in_root "$tester" update "$file"
  check "update: $VELTO_UPDATE_FROM_VERSION shows the servers screen, signed in from the keyring" \
    shows 'Survie entre potes|mc-7f3a'
  check "update: $VELTO_UPDATE_FROM_VERSION asked for updates" \
    test "$(update_checks_from "$VELTO_UPDATE_FROM_VERSION")" -ge 1
  check "update: the banner offers $to" shows "$to"
  check 'update: its button can be pressed' click_button_below Version Update
  local replaced=''
  for _ in $(seq 240); do
    cmp -s "$root$file" "$newer" && { replaced=1; break; }
    sleep 0.5
  done
  check "update: the AppImage file is now $to, still executable" test -n "$replaced" -a -x "$root$file"
  local asked=0
  for _ in $(seq 240); do
    asked=$(update_checks_from "$to")
    [ "$asked" -ge 1 ] && break
    sleep 0.5
  done
  check "update: the program restarted as $to and asks for updates again" test "$asked" -ge 1
  check "update: $to shows the servers screen" shows 'Survie entre potes|mc-7f3a'
  stop_in_root
  check 'update: nothing mounted or extracted is left' \
    test "$(mounted_images)" = 0 -a -z "$(ls -d "$root"/tmp/appimage_extracted_* 2>/dev/null)"
}

# signin_check NAME LABEL: signed in over TLS, the sign-in's code approved on the stand-in, then
# the servers screen.
signin_check() {
  local name=$1 label=$2
  start_in_root "$tester" "$name"
  check "$label: the sign-in screen shows" shows_sign_in
  check "$label: the sign-in button can be pressed" click_word Discord
  approved=''
  for _ in $(seq 100); do
    "${site_curl[@]}" -f -X POST -o /dev/null "$site/__admin/approve" && { approved=1; break; }
    sleep 0.2
  done
  check "$label: the program asked the stand-in for a sign-in code" test -n "$approved"
  check "$label: the servers screen shows the account's servers" shows 'Survie entre potes|mc-7f3a'
  stop_in_root
}

if [ "${VELTO_PRIVATE_NETWORK:-}" = 1 ]; then
  if start_stand_in; then
    signin_check signin 'over TLS'
    if [ "${site%%://*}" = https ]; then
      # A root that keeps its trust store where Fedora and RHEL do, with no Debian bundle:
      # signed out (a new keyring), the same sign-in.
      mkdir -p "$root/etc/pki/tls/certs"
      mv "$root/etc/ssl/certs/ca-certificates.crt" "$root/etc/pki/tls/certs/ca-bundle.crt"
      rm -rf "$root/home/$tester/.local/share/keyrings"
      signin_check signin-pki 'over TLS, trust store only in /etc/pki/tls/certs/ca-bundle.crt'
      # Back where the older program of the update check looks for it.
      mv "$root/etc/pki/tls/certs/ca-bundle.crt" "$root/etc/ssl/certs/ca-certificates.crt"
    fi
    [ -z "${VELTO_UPDATE_FROM:-}" ] || update_check
  else
    fail 'the TLS stand-in did not start'
  fi
else
  echo "  not in a private network namespace: the TLS sign-in is not run here"
fi

# A copy that lost one of WebKit's helper processes.
chroot "$root" runuser -u "$tester" -- sh -c 'cd /home/tester && /opt/Velto.AppImage --appimage-extract' >/dev/null
rm "$root/home/$tester/squashfs-root/usr/lib/webkit2gtk-4.1/WebKitNetworkProcess"
err=$(chroot "$root" runuser -u "$tester" -- env -i HOME=/home/$tester PATH=/usr/bin:/bin \
  DISPLAY="$DISPLAY" /home/$tester/squashfs-root/AppRun 2>&1 >/dev/null); status=$?
check 'without WebKitNetworkProcess: fails at once with one line naming it' \
  test "$status" != 0 -a "$(grep -c . <<<"$err")" = 1 -a -n "$(grep WebKitNetworkProcess <<<"$err")"

# A download cut short.
head -c $(($(stat -c %s "$appimage") / 2)) "$appimage" >"$root/opt/Cut.AppImage"
chmod 755 "$root/opt/Cut.AppImage"
for who in root "$tester"; do
  err=$(chroot "$root" runuser -u "$who" -- /opt/Cut.AppImage 2>&1 >/dev/null); status=$?
  check "truncated, as $who: fails with one line, nothing mounted or extracted" \
    test "$status" != 0 -a "$(grep -c . <<<"$err")" = 1 -a "$(mounted_images)" = 0 \
    -a -z "$(ls -d "$root"/tmp/appimage_extracted_* 2>/dev/null)"
done

end_checks "AppImage root"
