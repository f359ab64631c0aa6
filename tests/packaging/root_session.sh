# Sourced by the installed-package tests: a Debian root with the program installed, and a desktop
# session in it as a user would have one: Xvfb on this machine (its socket bound into the root),
# the root's own system bus with polkitd, and the user's session bus with gnome-keyring. The
# service's site resolves to a TLS stand-in on loopback (the dev service with a certificate from a
# throw-away CA that only the root trusts), inside a network namespace of the caller's making.
#
# The caller sets: repo, work (a scratch folder), site_host (the service's host name).

tester=tester
root_mounts=()

# mount_root ROOT: the kernel file systems and the X socket folder the session needs.
mount_root() {
  local root=$1 point
  for point in proc dev dev/pts dev/shm tmp/.X11-unix; do mkdir -p "$root/$point"; done
  mount -t proc proc "$root/proc" && root_mounts+=("$root/proc")
  mount --bind /dev "$root/dev" && root_mounts+=("$root/dev")
  mount --bind /dev/pts "$root/dev/pts" && root_mounts+=("$root/dev/pts")
  mount -t tmpfs -o mode=1777 shm "$root/dev/shm" && root_mounts+=("$root/dev/shm")
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix" && root_mounts+=("$root/tmp/.X11-unix")
}

unmount_roots() {
  local i
  for ((i = ${#root_mounts[@]} - 1; i >= 0; i--)); do umount -l "${root_mounts[i]}" 2>/dev/null || true; done
  root_mounts=()
}

# remove_tree DIR: removes DIR once nothing is mounted under it; a bound /dev or /tmp/.X11-unix
# must never be emptied with it.
remove_tree() {
  local dir point
  dir=$(realpath "$1" 2>/dev/null) || return 0
  for point in $(awk '{print $2}' /proc/self/mounts | grep -F "$dir/" | sort -r); do umount -l "$point" 2>/dev/null; done
  if awk '{print $2}' /proc/self/mounts | grep -qF "$dir/"; then
    echo "not removing $dir: something is still mounted under it" >&2
    return 1
  fi
  rm -rf "$dir"
}

# make_tls_stand_in: a throw-away CA and a certificate for the service's host name in $work/tls.
make_tls_stand_in() {
  mkdir -p "$work/tls"
  (
    cd "$work/tls"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Velto test CA" \
      -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
      -keyout ca.key -out ca.crt 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=$site_host" -keyout site.key -out site.csr 2>/dev/null
    printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\n' "$site_host" >site.ext
    openssl x509 -req -in site.csr -CA ca.crt -CAkey ca.key -CAcreateserial -days 2 \
      -extfile site.ext -out site.crt 2>/dev/null
  )
}

# trust_stand_in ROOT: the root trusts the throw-away CA and finds the service's host on loopback.
trust_stand_in() {
  local root=$1
  cp "$work/tls/ca.crt" "$root/usr/local/share/ca-certificates/velto-test-ca.crt"
  chroot "$root" update-ca-certificates >/dev/null 2>&1
  grep -q " $site_host\$" "$root/etc/hosts" 2>/dev/null || echo "127.0.0.1 $site_host" >>"$root/etc/hosts"
}

# add_tester ROOT: the desktop user, with the runtime folder a login would give them.
add_tester() {
  local uid
  chroot "$1" id "$tester" >/dev/null 2>&1 || chroot "$1" useradd -m -s /bin/sh "$tester"
  uid=$(chroot "$1" id -u "$tester")
  mkdir -p "$1/run/user/$uid"
  chroot "$1" chown "$tester:" "/run/user/$uid"
  chmod 700 "$1/run/user/$uid"
}

# polkit_rule ROOT yes|no: what the password dialog would have answered for the user.
polkit_rule() {
  local root=$1 answer=YES
  [ "$2" = no ] && answer=NO
  mkdir -p "$root/etc/polkit-1/rules.d"
  cat >"$root/etc/polkit-1/rules.d/10-velto-test.rules" <<EOF
// Stands in for the password dialog: the test user's answer to "run as root".
polkit.addRule(function (action, subject) {
  if (action.id == "org.freedesktop.policykit.exec" && subject.user == "$tester") {
    return polkit.Result.$answer;
  }
});
EOF
}

# start_system_services ROOT: the root's system bus and polkitd on it.
start_system_services() {
  local root=$1
  mkdir -p "$root/run/dbus"
  rm -f "$root/run/dbus/pid" "$root/run/dbus/system_bus_socket"
  chroot "$root" dbus-daemon --system --fork >/dev/null
  chroot "$root" /usr/lib/polkit-1/polkitd --no-debug >"$work/polkitd.log" 2>&1 &
  local _
  for _ in $(seq 100); do
    chroot "$root" dbus-send --system --print-reply --dest=org.freedesktop.DBus / \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true' && return 0
    sleep 0.1
  done
  echo "polkitd did not come up on the root's system bus:" >&2
  cat "$work/polkitd.log" >&2
  return 1
}

# pids_whose LINK TARGET: the processes whose /proc/PID/LINK (exe, root) points at TARGET.
pids_whose() {
  find /proc/[0-9]*/"$1" -maxdepth 0 -lname "$2" 2>/dev/null | cut -d/ -f3
}

# stop_root_processes ROOT: every process whose root is ROOT ends.
stop_root_processes() {
  local root pid
  root=$(realpath "$1")
  for pid in $(pids_whose root "$root"); do kill "$pid" 2>/dev/null; done
  sleep 0.5
  for pid in $(pids_whose root "$root"); do kill -9 "$pid" 2>/dev/null; done
  return 0
}

# start_program ROOT DISPLAY LOG: the installed program in the user's session, the keyring
# unlocked as at login.
start_program() {
  local root=$1 display=$2 log=$3
  chroot "$root" runuser -u "$tester" -- env -i HOME="/home/$tester" USER="$tester" LOGNAME="$tester" \
    PATH=/usr/local/bin:/usr/bin:/bin DISPLAY="$display" LANG=C.UTF-8 \
    XDG_RUNTIME_DIR="/run/user/$(chroot "$root" id -u "$tester")" \
    dbus-run-session -- sh -c 'export XDG_DATA_HOME=$HOME/.local/share
      echo -n test | gnome-keyring-daemon --replace --daemonize --unlock --components=secrets >/dev/null
      exec velto-desktop' >"$log" 2>&1 &
}

# program_pids ROOT: the program's processes running from ROOT's /usr/bin/velto-desktop, the
# file there now or one that a package manager replaced.
program_pids() {
  local root
  root=$(realpath "$1")
  pids_whose exe "$root/usr/bin/velto-desktop"
  pids_whose exe "$root/usr/bin/velto-desktop (deleted)"
}

# runs_current_file ROOT: a program process runs ROOT's /usr/bin/velto-desktop as it is now.
runs_current_file() {
  [ -n "$(pids_whose exe "$(realpath "$1")/usr/bin/velto-desktop")" ]
}

# main_window DISPLAY: the program's mapped top-level window (its class is the identifier).
main_window() {
  DISPLAY=$1 xdotool search --onlyvisible --classname "$2" 2>/dev/null | head -n 1
}

# The ways a screenshot is prepared for Tesseract, each enlarged 4 times: grey levels (dark text
# on light), and the red channel cut at 70% (white text on the violet banner).
ocr_variants=("-colorspace Gray" "-channel R -separate -threshold 70%")

# ocr_words SHOT: "word x y" per word found, in the window's pixels, from every variant.
ocr_words() {
  local shot=$1 variant
  for variant in "${ocr_variants[@]}"; do
    # shellcheck disable=SC2086
    convert "$shot" $variant -resize 400% png:- 2>/dev/null | tesseract - - -l fra+eng --psm 11 tsv 2>/dev/null |
      awk -F'\t' 'NR > 1 && $12 != "" && $11 > 0 { print $12, int(($7 + $9 / 2) / 4), int(($8 + $10 / 2) / 4) }'
  done
}

# window_text DISPLAY WINDOW: what the window shows, read by OCR from a screenshot of it.
window_text() {
  local display=$1 window=$2 shot variant
  shot=$work/shot-$RANDOM.png
  DISPLAY=$display import -window "$window" "$shot" 2>/dev/null || return 1
  for variant in "${ocr_variants[@]}"; do
    # shellcheck disable=SC2086
    convert "$shot" $variant -resize 400% png:- 2>/dev/null | tesseract - - -l fra+eng --psm 11 2>/dev/null
  done | tr -s ' \n' ' '
}

# wait_for_text DISPLAY CLASS PATTERN TIMEOUT_S: until the window's text matches PATTERN (the
# last text read stays in last_text).
wait_for_text() {
  local display=$1 class=$2 pattern=$3 deadline=$((SECONDS + $4)) window text=''
  while ((SECONDS < deadline)); do
    window=$(main_window "$display" "$class")
    if [ -n "$window" ]; then
      text=$(window_text "$display" "$window")
      last_text=$text
      grep -qiE -- "$pattern" <<<"$text" && return 0
    fi
    sleep 0.5
  done
  echo "    the window never showed /$pattern/; last read: ${text:-no window}" >&2
  return 1
}

# click_update DISPLAY CLASS: clicks the update banner's button. The banner's line ("Version …")
# is found by OCR; its button is the rightmost white pill on that line, which must read "Update"
# or "Mettre à jour" before it is clicked.
click_update() {
  local display=$1 class=$2 window shot line_y pill label
  window=$(main_window "$display" "$class")
  [ -n "$window" ] || return 1
  shot=$work/click-$RANDOM.png
  DISPLAY=$display import -window "$window" "$shot" 2>/dev/null || return 1
  line_y=$(ocr_words "$shot" | awk '$1 == "Version" { print $3; exit }')
  [ -n "$line_y" ] || return 1
  # White runs on that line, joined across the gaps between letters; the last long one is the pill.
  pill=$(convert "$shot" -crop "x1+0+$line_y" +repage -colorspace Gray -threshold 75% txt:- |
    awk -F'[,:]' 'NR > 1 && /#FFFFFF/ { x = $1 + 0
        if (s == "" || x - p > 8) { if (s != "" && p - s > 30) { a = s; b = p }; s = x }
        p = x }
      END { if (s != "" && p - s > 30) { a = s; b = p }; if (a != "") print a, b }')
  [ -n "$pill" ] || return 1
  set -- $pill
  label=$(convert "$shot" -crop "$(($2 - $1 + 1))x36+$1+$((line_y - 18))" +repage -resize 400% -colorspace Gray \
    -threshold 75% -bordercolor white -border 40 png:- | tesseract - - -l fra+eng --psm 7 2>/dev/null)
  grep -qiE 'Update|Mettre' <<<"$label" || {
    echo "    the banner's button reads '$label'" >&2
    return 1
  }
  DISPLAY=$display xdotool mousemove --window "$window" $((($1 + $2) / 2)) "$line_y" click 1
}
