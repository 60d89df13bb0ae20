#!/usr/bin/env bash
# Installs what Lumivane needs, builds it and starts it: with cameras plugged
# in it finds and drives them; LUMIVANE_SIMULATED_CAMERAS=1 adds four
# simulated cameras for a computer without one. On a computer without a
# display (a headless grid computer, a fresh server) it starts on Qt's
# offscreen platform, where it runs as a grid node with its external API;
# Ctrl-C quits it as the Quit command does, saving its options, the camera
# presets and the camera database and closing its log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
# The simulated cameras' sample photos are written beside the program by
# their own target, with or without the tests.
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_TESTS=ON
cmake --build build --target lumivane
if [ "${LUMIVANE_SIMULATED_CAMERAS:-}" = "1" ]; then
  cmake --build build --target lumivane_camera_samples
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are not set): starting Lumivane on Qt's offscreen platform; Ctrl-C quits"
  export QT_QPA_PLATFORM=offscreen
fi
exec build/app/lumivane "$@"
