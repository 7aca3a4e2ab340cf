#!/usr/bin/env bash
# Installs every Debian 12 package that building, testing, benchmarking and
# running Split View needs. Safe to run again: when everything is present it
# only checks and returns.
set -euo pipefail

PACKAGES=(
  # toolchain
  cmake ninja-build g++ pkg-config git clang libclang-rt-14-dev clang-format
  # GUI and decoders
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins qt6-image-formats-plugins
  qt6-svg-dev libopenimageio-dev libwmf-dev libemf2svg-dev libjxr-dev libpng-dev
  libjpeg62-turbo-dev liblcms2-dev liblcms2-2 libjxl-dev libheif-dev libisal-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev
  fonts-dejavu-core
  # the decoder children's sandbox
  libseccomp-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth xdotool imagemagick x11-utils openimageio-tools python3 python3-pil
  # the HTML report of splitview diff, loaded by headless Chromium in its test
  chromium chromium-driver
  # packaging: icons rendered from the SVG, the Debian package, the checks of the desktop
  # entry, the AppStream data, the manual page and the types the readers read
  librsvg2-bin dpkg-dev desktop-file-utils appstream groff-base mandoc shared-mime-info
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  SUDO=()
elif command -v sudo >/dev/null 2>&1 && sudo -n true 2>/dev/null; then
  SUDO=(sudo -n)
elif command -v sudo >/dev/null 2>&1 && [ -t 0 ]; then
  SUDO=(sudo)
else
  echo "bootstrap: these Debian packages are missing: ${missing[*]}" >&2
  echo "bootstrap: installing them needs root; run this script as root or give this user sudo rights." >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update -qq
"${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
