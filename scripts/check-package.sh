#!/usr/bin/env bash
# Builds Lumivane's Debian package as a packager would and checks it:
#   build  configures a build of the program without sanitizers or tests
#          (build-package, or LUMIVANE_PACKAGE_BUILD_DIR) and builds what
#          the package holds: the program, its raw reader and the simulated
#          cameras' samples;
#   check  makes the package with cpack -G DEB into a temporary folder,
#          prints its control data and its files, lints it and its debug
#          symbols' package with lintian (no error and no warning may
#          remain), tries its postinst and postrm with and without a
#          running udev, unpacks it into a temporary root (dpkg -x) and
#          checks its icons, desktop entry, strings, the external API's
#          example client (and python3-zmq suggested for it) and what its
#          manual page says there, then starts the unpacked program
#          headless (Qt's offscreen platform) with the simulated cameras,
#          shoots them through the external API with the unpacked client
#          and checks that every photo is downloaded;
#   all    both (the default);
#   start <pid>
#          starts the build in the background at the lowest priority, where
#          memory allows its compilers beside as many tests, and stops it
#          if the process <pid> ends first; else does nothing;
#   finish waits for the build that start began, or builds now, prints its
#          output (whole when it failed), then checks.
# scripts/test.sh starts the build before its tests, whose many waits its
# compilers fill, and finishes in a stage of its own after them. Runs as
# root (the udev checks use a mount namespace).
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build_dir=${LUMIVANE_PACKAGE_BUILD_DIR:-build-package}
# What start leaves for finish: the build's process, output and status.
background_dir=$build_dir/background
# Compilers at a time: as many as cores (or CMAKE_BUILD_PARALLEL_LEVEL), and
# about 1.5 GiB of memory each, as scripts/test.sh counts.
memory_mib=$(awk '/^MemAvailable:/ { print int($2 / 1024) }' /proc/meminfo)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
[ "$jobs" -gt $((memory_mib / 1536)) ] && jobs=$((memory_mib / 1536))
[ "$jobs" -lt 1 ] && jobs=1
# A bound on each wait for the program: its start, its shots, its end.
wait_seconds=${LUMIVANE_PACKAGE_WAIT:-60}

# With the hardening flags Debian builds its packages with (dpkg-buildflags:
# stack protector, fortified functions, read-only relocations), and clang as
# the other builds of the project. Each library precompiles Boost's path and
# the common standard headers, which halves its files' compile.
package_build() {
  CC=${CC:-clang} CXX=${CXX:-clang++} \
    CFLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DLUMIVANE_TESTS=OFF -DLUMIVANE_BENCHMARKS=OFF -DLUMIVANE_FUZZ=OFF -DLUMIVANE_SANITIZE=OFF -DLUMIVANE_TSAN=OFF \
    -DLUMIVANE_PRECOMPILE_LIBRARIES=ON
  cmake --build "$build_dir" -j "$jobs" --target lumivane lumivane-raw-probe lumivane_camera_samples
}

package_start() {
  local caller=$1 builder
  rm -rf "$background_dir"
  # Beside the tests only where memory holds the compilers and as many tests.
  [ "$memory_mib" -ge $((2 * jobs * 1536)) ] || return 0
  mkdir -p "$background_dir"
  # A session of its own, so that it can be stopped whole.
  setsid bash -c 'status=0; nice -n 19 "$0" build > "$1/log" 2>&1 || status=$?; echo "$status" > "$1/status"' \
    "$source_dir/scripts/check-package.sh" "$background_dir" < /dev/null > /dev/null 2>&1 &
  builder=$!
  echo "$builder" > "$background_dir/pid"
  # It ends with the caller (a run that fails before finish).
  (while kill -0 "$caller" && kill -0 "$builder"; do sleep 5; done
    kill -TERM -- "-$builder") < /dev/null > /dev/null 2>&1 &
  echo "check-package: the package's build runs in the background at nice 19 ($jobs compilers)"
}

package_finish() {
  local status pid log
  if [ -f "$background_dir/pid" ]; then
    pid=$(cat "$background_dir/pid")
    while [ ! -f "$background_dir/status" ] && kill -0 "$pid" 2> /dev/null; do
      sleep 1
    done
    # The status is written last: without it the build was stopped.
    status=$(cat "$background_dir/status" 2> /dev/null || echo 1)
    log="$background_dir/log"
  else
    mkdir -p "$background_dir"
    log="$background_dir/log"
    status=0
    package_build > "$log" 2>&1 || status=$?
  fi
  if [ "$status" -eq 0 ]; then
    tail -n 3 "$log"
  else
    cat "$log"
  fi
  rm -rf "$background_dir"
  [ "$status" -eq 0 ] || fail "the package's build failed"
  package_check
}

fail() {
  echo "check-package: $*" >&2
  exit 1
}

# Waits until the file holds the text, the process still running; false
# after wait_seconds or when the process has ended.
wait_for_text() {
  local file=$1 text=$2 pid=$3 waited=0
  until grep -qF -- "$text" "$file"; do
    kill -0 "$pid" 2> /dev/null || return 1
    [ "$waited" -ge $((wait_seconds * 10)) ] && return 1
    sleep 0.1
    waited=$((waited + 1))
  done
}

# A PNG's width and height from its header.
png_size() {
  local bytes
  bytes=($(od -An -tu1 -j16 -N8 "$1"))
  echo "$(((bytes[0] << 24) | (bytes[1] << 16) | (bytes[2] << 8) | bytes[3]))x$(((bytes[4] << 24) | (bytes[5] << 16) | (bytes[6] << 8) | bytes[7]))"
}

# Runs a maintainer script in a mount namespace of its own whose /run holds
# a udev folder or not, with a udevadm on PATH that notes its calls in
# $calls and answers with the given status. Prints the calls.
run_maintscript() {
  local script=$1 argument=$2 udev=$3 answer=$4 work
  work=$(mktemp -d)
  mkdir "$work/bin"
  printf '#!/bin/sh\necho "udevadm $*" >> "%s/calls"\nexit %s\n' "$work" "$answer" > "$work/bin/udevadm"
  chmod 755 "$work/bin/udevadm"
  touch "$work/calls"
  unshare --mount --propagation private sh -c '
    mount -t tmpfs tmpfs /run && { [ "$1" = no ] || mkdir /run/udev; } &&
      PATH="$2:$PATH" exec sh "$3" "$4"' check "$udev" "$work/bin" "$script" "$argument" ||
    { rm -rf "$work"; fail "$(basename "$script") $argument failed (udev: $udev, udevadm answers $answer)"; }
  cat "$work/calls"
  rm -rf "$work"
}

check_maintscripts() {
  local control=$1 reload
  reload=$'udevadm control --reload-rules\nudevadm trigger --subsystem-match=usb'
  local script argument udev answer expected calls
  while read -r script argument udev answer expected; do
    calls=$(run_maintscript "$control/$script" "$argument" "$udev" "$answer")
    [ "$expected" = reload ] && expected=$reload || expected=""
    [ "$calls" = "$expected" ] ||
      fail "$script $argument (udev: $udev, udevadm answers $answer) called: '${calls}', not: '${expected}'"
    echo "$script $argument, udev $udev, udevadm answering $answer: $(echo "${calls:-no call}" | paste -sd ';')"
  done << 'EOF'
postinst configure running 0 reload
postinst configure running 1 reload
postinst configure no 0 none
postinst abort-upgrade running 0 none
postrm remove running 0 reload
postrm remove no 0 none
postrm purge running 0 none
EOF
}

# The external API's example client, where the manual page says it is and
# runnable as it is installed, with the package it needs suggested; and
# the manual page naming what the package and the program really have: the
# client, the folder whose scripts the Scripts menu lists (the installed
# program's resources folder, share/lumivane beside its bin), and the two
# options "-d" leaves false in the options file.
check_contents() {
  local deb=$1 root=$2 example=/usr/share/doc/lumivane/examples/lumivane_api_client.py manual fact
  dpkg-deb -f "$deb" Suggests | grep -qw python3-zmq || fail "the package does not suggest python3-zmq"
  [ -f "$root$example" ] && [ -x "$root$example" ] || fail "the package holds no executable $example"
  [ "$(head -n 1 "$root$example")" = "#!/usr/bin/python3" ] || fail "$example does not run with /usr/bin/python3"
  [ -d "$root/usr/share/lumivane" ] || fail "the package holds no resources folder /usr/share/lumivane"
  manual=$(zcat "$root/usr/share/man/man1/lumivane.1.gz")
  for fact in "$example" "/usr/share/lumivane/scripts" "supportCanonEOS" "supportPTP" "python3\-zmq"; do
    grep -qF -- "$fact" <<< "$manual" || fail "the manual page does not name $fact"
  done
  echo "$example: executable, #!/usr/bin/python3, python3-zmq suggested; the manual page names it," \
    "the scripts folder and the options -d keeps"
}

# The unpacked program, started headless with the simulated cameras and the
# external API on sockets of its temporary folder; one ShootMsg for every
# camera, sent by the unpacked example client, must bring every camera's
# photo to the photo folder; the options file it saves holds the options
# the manual page tells to set back after "-d".
run_installed() {
  local root=$1 run=$2 pid status photos key
  # A temporary folder of its own: the default folders' private folder (the
  # fallback folder's) is made there, not in the system's.
  mkdir -p "$run/home" "$run/data/Lumivane 3" "$run/config" "$run/runtime" "$run/photos" "$run/tmp"
  chmod 700 "$run/runtime"
  cat > "$run/data/Lumivane 3/lumivane3_options.json" << EOF
{"photoPath": "$run/photos", "enableAPI": true, "apiServerEndpoint": "ipc://$run/api-server",
 "apiPublisherEndpoint": "ipc://$run/api-publisher", "enableNetwork": false,
 "networkDiscoveryMode": "Manual", "autoConnect": true, "defaultStorage": "Disk"}
EOF
  env -i PATH=/usr/bin:/bin HOME="$run/home" XDG_DATA_HOME="$run/data" XDG_CONFIG_HOME="$run/config" \
    XDG_RUNTIME_DIR="$run/runtime" TMPDIR="$run/tmp" LANG=C.UTF-8 QT_QPA_PLATFORM=offscreen LUMIVANE_SIMULATED_CAMERAS=1 LUMIVANE_NO_DIALOGS=1 \
    TZ=UTC "$root/usr/bin/lumivane" > "$run/output.txt" 2>&1 &
  pid=$!
  program_pid=$pid
  wait_for_text "$run/output.txt" "Opened External API req/rep server on:" "$pid" &&
    wait_for_text "$run/output.txt" "4 cameras detected" "$pid" ||
    { cat "$run/output.txt"; fail "the installed program did not start its API and its four cameras"; }
  "$root/usr/share/doc/lumivane/examples/lumivane_api_client.py" --server "ipc://$run/api-server" \
    --publisher "ipc://$run/api-publisher" --seconds 2 > "$run/client.txt" 2>&1 ||
    { cat "$run/client.txt" "$run/output.txt"; fail "the API client failed"; }
  grep -qF '"Result": true' "$run/client.txt" || { cat "$run/client.txt"; fail "the ShootMsg was refused"; }
  for _ in $(seq $((wait_seconds * 10))); do
    [ "$(find "$run/photos" -type f | wc -l)" -ge 4 ] && break
    sleep 0.1
  done
  kill -TERM "$pid"
  status=0
  for _ in $(seq $((wait_seconds * 10))); do
    kill -0 "$pid" 2> /dev/null || break
    sleep 0.1
  done
  if kill -0 "$pid" 2> /dev/null; then
    kill -KILL "$pid"
    fail "the installed program did not end within ${wait_seconds} s of SIGTERM"
  fi
  wait "$pid" || status=$?
  program_pid=""
  echo "-- the installed program's output"
  cat "$run/output.txt"
  echo "-- the photos it downloaded"
  (cd "$run/photos" && find . -type f -printf '%P %s bytes\n' | sort)
  [ "$status" -eq 0 ] || fail "the installed program ended with status $status"
  photos=$(find "$run/photos" -type f | wc -l)
  [ "$photos" -eq 4 ] || fail "$photos photos downloaded, not 4"
  for wanted in "Simulated cameras' sample photos: $root/usr/share/lumivane/simulated-samples" \
    "Resources folder: $root/usr/share/lumivane (font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf)" \
    "Received SIGTERM: quitting"; do
    grep -qF -- "$wanted" "$run/output.txt" || fail "the output lacks: $wanted"
  done
  for unwanted in "Failed to download" "not found" "This plugin does not support" "Error]"; do
    if grep -qF -- "$unwanted" "$run/output.txt"; then fail "the output holds: $unwanted"; fi
  done
  for key in supportCanonEOS supportPTP; do
    grep -qF "\"$key\": true" "$run/data/Lumivane 3/lumivane3_options.json" ||
      fail "the options file saved at exit holds no \"$key\": true"
  done
}

package_check() {
  local out root deb ddeb path
  out=$(mktemp -d)
  program_pid=""
  trap '[ -n "$program_pid" ] && kill -KILL "$program_pid" 2> /dev/null; rm -rf "$out"' EXIT
  (cd "$build_dir" && cpack -G DEB -B "$out" > "$out/cpack.txt" 2>&1) || { cat "$out/cpack.txt"; fail "cpack failed"; }
  deb=$(find "$out" -maxdepth 1 -name 'lumivane_*.deb')
  ddeb=$(find "$out" -maxdepth 1 -name 'lumivane-dbgsym_*.ddeb')
  [ -f "$deb" ] || fail "cpack made no lumivane_*.deb"
  [ -f "$ddeb" ] || fail "cpack made no lumivane-dbgsym_*.ddeb with the debug symbols"
  echo "-- dpkg-deb -I $(basename "$deb")"
  dpkg-deb -I "$deb"
  echo "-- dpkg-deb -c $(basename "$deb")"
  dpkg-deb -c "$deb"
  echo "-- dpkg-deb -I $(basename "$ddeb")"
  dpkg-deb -I "$ddeb"
  echo "-- lintian $(basename "$deb") $(basename "$ddeb")"
  lintian --fail-on error,warning --display-info "$deb" "$ddeb" || fail "lintian found errors or warnings"
  echo "(lintian: no error, no warning)"

  echo "-- maintainer scripts"
  dpkg-deb -e "$deb" "$out/control"
  check_maintscripts "$out/control"

  root="$out/root"
  dpkg-deb -x "$deb" "$root"
  echo "-- icons"
  for size in 16 48 64 128 256; do
    path="$root/usr/share/icons/hicolor/${size}x${size}/apps/lumivane.png"
    [ -f "$path" ] || fail "no ${size}x${size} icon"
    [ "$(png_size "$path")" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $(png_size "$path")"
    echo "${size}x${size}: $(png_size "$path")"
  done
  grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/lumivane.svg" || fail "no scalable icon"
  echo "scalable: lumivane.svg"
  desktop-file-validate "$root/usr/share/applications/lumivane.desktop" || fail "the desktop entry is not valid"
  # Nothing of the computer that built it: no source or build folder.
  for program in "$root/usr/bin/lumivane" "$root/usr/bin/lumivane-raw-probe"; do
    if strings "$program" | grep -F -e "$source_dir" -e "$(cd "$build_dir" && pwd)"; then
      fail "$(basename "$program") holds paths of the build computer"
    fi
  done
  echo "-- no path of the build computer in the programs"

  echo "-- the external API's example client and the manual page"
  check_contents "$deb" "$root"

  echo "-- the installed program, headless, with the simulated cameras"
  run_installed "$root" "$out/run"
  rm -rf "$out"
  trap - EXIT
}

case "${1:-all}" in
  build) package_build ;;
  check) package_check ;;
  all) package_build && package_check ;;
  start) [ -n "${2:-}" ] || fail "usage: $0 start <pid>"; package_start "$2" ;;
  finish) package_finish ;;
  *) fail "usage: $0 [build|check|all|start <pid>|finish]" ;;
esac
