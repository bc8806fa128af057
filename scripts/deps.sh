#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the emulator window need.
# fonts-dejavu-core: what fontconfig gives for the window's Arial on a plain Debian; named, not left
# to fontconfig's choice of a default font. fonts-wqy-microhei: the help dialog's full-width
# parentheses (U+FF08, U+FF09); fontconfig falls back to it wherever DejaVu has no glyph.
# desktop-file-utils, appstream, dpkg-dev, groff-base: the package check (scripts/package.sh) validates
# the menu entry, the AppStream data, the computed dependencies and the manual pages. libqt6svg6:
# the SVG reader the icon test compares the logo's drawing with.
# qt6-charts-dev: the measurement window draws its response curve with Qt Charts; its CMake package
# needs Qt6OpenGL's, which libqt6opengl6-dev holds.
# Sourced by run.sh, test.sh and package.sh; does nothing when everything is already there.
set -euo pipefail

VEXORA_PACKAGES=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-websockets-dev qt6-charts-dev libqt6opengl6-dev libgl1-mesa-dev
  libopencv-dev libjpeg-dev zlib1g-dev ffmpeg
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  libftdi1-dev libusb-1.0-0-dev libudev-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  fonts-dejavu-core fonts-wqy-microhei
  desktop-file-utils appstream dpkg-dev groff-base libqt6svg6
)

vexora_install_deps() {
  local missing=()
  for p in "${VEXORA_PACKAGES[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
