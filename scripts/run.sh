#!/usr/bin/env bash
# Installs what Lumivane needs, builds it and starts it. On a computer
# without a display (a headless grid computer, a fresh server) it starts on
# Qt's offscreen platform, where it still runs; Ctrl-C quits it as the Quit
# command does, saving its options and closing its log.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMIVANE_TESTS=OFF
cmake --build build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run.sh: no display (DISPLAY and WAYLAND_DISPLAY are not set): starting Lumivane on Qt's offscreen platform; Ctrl-C quits"
  export QT_QPA_PLATFORM=offscreen
fi
exec build/app/lumivane "$@"
