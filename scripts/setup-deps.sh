#!/usr/bin/env bash
# Installs everything the client and its test suites need on a Debian 12 machine:
# the shell's build dependencies, the desktop services the shell tests run
# against, Debian's chromium for the browser tests, and the npm workspaces.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  # shell build
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-webengine-dev qt6-webengine-dev-tools qt6-webchannel-dev libqt6webenginecore6-bin
  qtkeychain-qt6-dev libsecret-1-dev libbrotli-dev libsodium-dev
  libx11-dev libx11-xcb-dev libxi-dev libxss-dev libpulse-dev libgtest-dev libgmock-dev
  # C++ lint (scripts/lint-cpp.sh)
  clang-format clang-tidy
  # desktop services for the shell tests and local trials
  curl xdg-utils xvfb openbox xdotool gnome-keyring dbus dbus-x11 python3-dbus python3-gi gir1.2-gtk-3.0 xclip x11-utils pulseaudio pulseaudio-utils imagemagick fonts-dejavu-core fonts-noto-color-emoji
  # browser tests
  chromium
)

SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
missing=()
for p in "${APT_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}" >/dev/null
fi

if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  $SUDO apt-get install -y -qq nodejs npm >/dev/null
fi
# Vite needs Node.js 20.19 or newer.
if ! node -e 'const [a,b]=process.versions.node.split(".").map(Number); process.exit(a>20||(a===20&&b>=19)?0:1)'; then
  echo "setup: Node.js 20.19 or newer is needed (found $(node --version))" >&2
  exit 1
fi

# npm ci only when the lock file changed since the last install.
stamp=node_modules/.velko-lock-stamp
if [ ! -f "$stamp" ] || ! cmp -s package-lock.json "$stamp"; then
  echo "setup: npm ci"
  npm ci --no-audit --no-fund --loglevel=error
  cp package-lock.json "$stamp"
fi
