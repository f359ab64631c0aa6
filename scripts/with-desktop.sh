#!/usr/bin/env bash
# Runs a command inside a private desktop session: an Xvfb display, a light window manager
# (metacity, so that minimise and focus are real), a private D-Bus session bus and an unlocked
# gnome-keyring Secret Service, all under a throw-away HOME. Everything ends with the command.
# The bus activates only the services a test puts in its own folder (VELTO_DESKTOP_SERVICE_DIR),
# never the machine's installed ones: an installed notification daemon or portal would otherwise
# answer in place of the test's stand-in.
#
#   scripts/with-desktop.sh [--no-wm] [--no-keyring] -- COMMAND [ARGS...]
#
# Inside, the command sees DISPLAY, DBUS_SESSION_BUS_ADDRESS, HOME, XDG_RUNTIME_DIR,
# XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_CACHE_HOME and VELTO_DESKTOP_SERVICE_DIR pointing into the
# session.
set -euo pipefail

want_wm=1
want_keyring=1
while (($#)); do
  case "$1" in
    --no-wm) want_wm=0; shift ;;
    --no-keyring) want_keyring=0; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
(($#)) || { echo "usage: $0 [--no-wm] [--no-keyring] -- COMMAND..." >&2; exit 2; }

# wait_for SECONDS COMMAND...: runs COMMAND every 50 ms until it succeeds; fails after SECONDS.
wait_for() {
  local tries=$(($1 * 20))
  shift
  for _ in $(seq "$tries"); do
    "$@" && return 0
    sleep 0.05
  done
  return 1
}

if [ -z "${VELTO_DESKTOP_INNER:-}" ]; then
  session_dir=$(mktemp -d /tmp/velto-desktop.XXXXXX)
  chmod 700 "$session_dir"
  mkdir -p "$session_dir/home/.cache" "$session_dir/home/.config" "$session_dir/home/.local/share" \
    "$session_dir/runtime" "$session_dir/services"
  chmod 700 "$session_dir/runtime"
  # The session bus's configuration: the standard session policy, but only our service folder.
  sed -e "s|@LISTEN@|unix:dir=$session_dir|" -e "s|@SERVICE_DIR@|$session_dir/services|" \
    "$(dirname "$0")/session-bus.conf" >"$session_dir/bus.conf"

  # A display number without a lock file. Xvfb writes the number to its -displayfd once it
  # accepts connections, which on a cold, loaded machine can take seconds; a display taken in
  # the meantime by another session makes it exit, and the next number is tried.
  display=90
  xvfb_pid=
  cleanup() {
    if [ -n "$xvfb_pid" ]; then
      kill "$xvfb_pid" 2>/dev/null || true
      wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$session_dir"
  }
  # Xvfb has written its display number, or has ended.
  xvfb_settled() { [ -s "$session_dir/display" ] || ! kill -0 "$xvfb_pid" 2>/dev/null; }
  trap cleanup EXIT
  for _ in $(seq 20); do
    while [ -e "/tmp/.X${display}-lock" ] || [ -e "/tmp/.X11-unix/X${display}" ]; do
      display=$((display + 1))
    done
    : >"$session_dir/display"
    Xvfb ":${display}" -screen 0 1280x800x24 -nolisten tcp -displayfd 3 \
      3>"$session_dir/display" >"$session_dir/xvfb.log" 2>&1 &
    xvfb_pid=$!
    wait_for 60 xvfb_settled || true
    [ -s "$session_dir/display" ] && break
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
    xvfb_pid=
    display=$((display + 1))
  done
  if [ -z "$xvfb_pid" ]; then
    echo "with-desktop: Xvfb did not start:" >&2
    cat "$session_dir/xvfb.log" >&2
    exit 1
  fi

  export DISPLAY=":${display}"
  unset WAYLAND_DISPLAY XDG_SESSION_TYPE HYPRLAND_INSTANCE_SIGNATURE DBUS_SESSION_BUS_ADDRESS
  export HOME="$session_dir/home"
  export XDG_RUNTIME_DIR="$session_dir/runtime"
  export XDG_DATA_HOME="$HOME/.local/share"
  export XDG_CONFIG_HOME="$HOME/.config"
  export XDG_CACHE_HOME="$HOME/.cache"
  export VELTO_DESKTOP_SERVICE_DIR="$session_dir/services"
  export VELTO_DESKTOP_INNER=1 VELTO_DESKTOP_WM=$want_wm VELTO_DESKTOP_KEYRING=$want_keyring
  # No accessibility bus: nothing here uses it, and activating it fills stderr with noise.
  export NO_AT_BRIDGE=1
  # dbus-daemon reports activations and a harmless fd-limit warning; keep them out of the
  # command's stderr.
  set +e
  dbus-run-session --config-file="$session_dir/bus.conf" -- "$0" -- "$@" 2> >(grep -v -E '^dbus-daemon\[|Failed to set fd limit' >&2)
  status=$?
  set -e
  exit "$status"
fi

# Inside the private bus.
unset VELTO_DESKTOP_INNER
if [ "${VELTO_DESKTOP_WM}" = 1 ]; then
  # Tests of focus and minimising need the window manager. One that does not come up ends the
  # run, since every such test would fail with reasons that hide the cause; one that dies
  # half-way says so on standard error with its messages, and is started again.
  wm_log="$(dirname "$XDG_RUNTIME_DIR")/wm.log"
  (
    while :; do
      ended=0
      metacity --replace >"$wm_log" 2>&1 || ended=$?
      # The display gone means the session is ending.
      xprop -root -len 0 _NET_SUPPORTED >/dev/null 2>&1 || break
      echo "with-desktop: the window manager ended with status $ended; starting it again. Its messages:" >&2
      cat "$wm_log" >&2
      sleep 1
    done
  ) &
  wm_keeper=$!
  wm_is_up() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
  if ! wait_for 30 wm_is_up; then
    kill "$wm_keeper" 2>/dev/null || true
    echo "with-desktop: the window manager did not start:" >&2
    cat "$wm_log" >&2
    exit 1
  fi
fi
if [ "${VELTO_DESKTOP_KEYRING}" = 1 ]; then
  mkdir -p "$XDG_DATA_HOME"
  # The keyring's unlock prompt is part of the session we provide: the daemon asks the bus for it.
  for prompter in SystemPrompter PrivatePrompter; do
    printf '[D-BUS Service]\nName=org.gnome.keyring.%s\nExec=/usr/libexec/gcr-prompter\n' "$prompter" \
      >"$VELTO_DESKTOP_SERVICE_DIR/org.gnome.keyring.$prompter.service"
  done
  eval "$(printf 'velto' | gnome-keyring-daemon --replace --daemonize --unlock --components=secrets 2>/dev/null)"
  export GNOME_KEYRING_CONTROL
  keyring_is_up() {
    gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
      --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true
  }
  if ! wait_for 15 keyring_is_up; then
    echo "with-desktop: the keyring did not take org.freedesktop.secrets" >&2
    exit 1
  fi
fi
unset VELTO_DESKTOP_WM VELTO_DESKTOP_KEYRING
exec "$@"
