#!/usr/bin/env bash
# Installs every Debian package that Lumivane's build, tests, benchmarks, fuzz
# targets and the program itself need. Safe to run again: apt-get skips what is
# already there. Run as root (or through sudo).
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang llvm libclang-rt-14-dev
  # cpack -G DEB: dpkg-shlibdeps finds the package's dependencies
  dpkg-dev
  # scripts/check-package.sh: the package's lint and its desktop entry's check
  lintian desktop-file-utils
  # lld links the test, benchmark and fuzz programs several times faster
  lld
  # test and benchmark frameworks; a private session bus for the screen-saver test
  libgtest-dev libgmock-dev googletest libbenchmark-dev dbus-daemon
  # Qt 5: widgets, OpenGL, D-Bus (the screen saver); the offscreen platform
  # for computers without a display comes with libqt5gui5
  qtbase5-dev qtbase5-dev-tools libqt5opengl5-dev libqt5dbus5 libqt5gui5
  # messaging, scripting
  libzmq3-dev tcl8.6-dev
  # the external API's example client and its test
  python3 python3-zmq
  # images and fonts
  libjpeg62-turbo-dev libjpeg-turbo-progs libpng-dev libtiff-dev libraw-dev
  libexif-dev libzbar-dev libfreetype-dev fonts-dejavu-core
  # barcode tests and benchmark: QR codes made at test time, zbarimg as the
  # benchmark's reference
  zbar-tools qrencode
  # the picture benchmarks' references: tjbench and djpeg come with
  # libjpeg-turbo-progs, simple_dcraw and tiff2rgba with these
  libraw-bin libtiff-tools
  # filesystem, text, hashing, compression
  libboost-dev libboost-filesystem-dev libboost-system-dev libboost-locale-dev
  libfarmhash-dev zlib1g-dev
  # USB transport
  libusb-1.0-0-dev
  # headless display for the OpenGL tests
  xvfb xauth libgl1-mesa-dri libglx-mesa0 libgl-dev mesa-utils
  # real mouse gestures on the interface tests' display (the X server's
  # XTest extension), as an operator's hand makes them
  xdotool
  # network namespaces for grid tests
  iproute2 util-linux
  # reference implementation used by the JSON benchmark only
  rapidjson-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: every package is installed"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

# On a fresh machine another apt run (unattended upgrades) often holds apt's
# locks. apt-get waits for the dpkg lock itself (DPkg::Lock::Timeout), but
# not for the package lists' lock that "apt-get update" takes: a run refused
# for a lock is tried again every lock_step seconds. Either way the wait
# ends after lock_wait seconds (LUMIVANE_APT_LOCK_WAIT) with a clear error.
lock_wait=${LUMIVANE_APT_LOCK_WAIT:-600}
lock_step=10
apt_get() {
  local started=$SECONDS slept=0 output status remaining
  output=$(mktemp)
  while :; do
    remaining=$((lock_wait - (SECONDS - started)))
    [ "$remaining" -lt 0 ] && remaining=0
    set +e
    $SUDO apt-get -o DPkg::Lock::Timeout="$remaining" "$@" 2>&1 | tee "$output"
    status=${PIPESTATUS[0]}
    set -e
    if [ "$status" -eq 0 ] || ! grep -q "Could not get lock" "$output"; then
      rm -f "$output"
      return "$status"
    fi
    # Bounded by the clock and, should the clock not move (the sleeps of a
    # test), by the sleeps taken.
    if [ $((SECONDS - started)) -ge "$lock_wait" ] || [ "$slept" -ge "$lock_wait" ]; then
      rm -f "$output"
      echo "install-deps: another apt run still holds apt's lock after ${lock_wait} s;" \
        "run this again once it has finished (LUMIVANE_APT_LOCK_WAIT sets the wait)" >&2
      return "$status"
    fi
    echo "install-deps: another apt run holds apt's lock; trying again in ${lock_step} s"
    sleep "$lock_step"
    slept=$((slept + lock_step))
  done
}

apt_get update
apt_get install -y --no-install-recommends "${missing[@]}"
