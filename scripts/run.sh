#!/usr/bin/env bash
# Builds Split View and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."

# The viewer needs a display; say so now rather than after the build.
platform="${QT_QPA_PLATFORM:-}"
if [[ -z "$platform" || "$platform" == xcb* || "$platform" == wayland* ]] &&
   [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "splitview: no display found (DISPLAY is not set); start it from a desktop session, or run it under Xvfb" >&2
  exit 1
fi

bash scripts/bootstrap.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
exec build/app/splitview
