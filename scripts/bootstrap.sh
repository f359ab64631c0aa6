#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks for building, running and testing Velto.
# Idempotent: a second run installs nothing and returns quickly.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake pkg-config clang-format python3
  clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libsecret-1-dev libsodium-dev
  libayatana-appindicator3-dev
  libbrotli-dev brotli nlohmann-json3-dev libarchive-dev libx11-dev libxi-dev libxdamage-dev libxtst-dev
  libgtest-dev libbenchmark-dev
  xvfb xauth xdotool x11-utils xclip imagemagick dbus-x11 gnome-keyring libsecret-tools
  libkf5wallet-bin
  webkit2gtk-driver minisign weston metacity chromium openssl xdg-desktop-portal python3-gi
  libsquashfuse-dev libfuse3-dev liblz4-dev liblzo2-dev libzstd-dev liblzma-dev zlib1g-dev patchelf
  fuse3 squashfs-tools librsvg2-bin rpm lintian rpmlint desktop-file-utils appstream dunst
  systemd xdg-desktop-portal-kde libkf5globalaccel-bin debootstrap xfce4-panel
  tesseract-ocr tesseract-ocr-eng tesseract-ocr-fra iproute2 util-linux curl cpio
  apt-utils gnupg createrepo-c dnf zsync
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1; then missing+=(nodejs npm); fi

if ((${#missing[@]})); then
  echo "bootstrap: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The JavaScript workspace (interface, dev service, end-to-end tests) installs from the lock file.
stamp=node_modules/.velto-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "bootstrap: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
