#!/usr/bin/env bash
# Runs a test on an X display of its own (Xvfb, 1280 x 1024 x 24): tests run
# side by side, and on one shared display their windows cover each other in
# screenshots and expose each other's views. Xvfb picks a free display
# number itself (-displayfd), so parallel starts cannot collide.
# The test's end is passed on as it was: its exit status, or the signal that
# ended it (so that CTest reports a crash as one, not as an exit status).
set -uo pipefail
ready=$(mktemp -u "${TMPDIR:-/tmp}/xvfb-ready.XXXXXX")
mkfifo "$ready" || exit 1
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$ready" 2>/dev/null &
server=$!
number=""
read -r number < "$ready"
rm -f "$ready"
stop_server() {
  kill "$server" 2>/dev/null
  wait "$server" 2>/dev/null
}
trap stop_server EXIT
if [ -z "$number" ]; then
  echo "own_display.sh: Xvfb did not start" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
status=$?
if [ "$status" -gt 128 ] && [ "$status" -lt 160 ]; then
  # Ended by a signal: the same signal ends this script, once the server has
  # stopped, without a core file of its own.
  trap - EXIT
  stop_server
  ulimit -c 0
  signal=$((status - 128))
  trap - "$signal"
  kill -s "$signal" $$
fi
exit "$status"
