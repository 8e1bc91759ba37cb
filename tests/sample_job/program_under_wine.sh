#!/usr/bin/env bash
# The desktop program started as a process under wine on the display of `make test-windows` (a window manager
# running there): its top-level window "ZELVARO" maps, as the X server sees it, and the program ends with status
# 0 when the window manager asks the window to close (Alt+F4). With ZV_SCREENSHOT_DIR set, the screen is
# photographed there once the window is up.
# Usage: program_under_wine.sh WINE PROGRAM
set -uo pipefail
wine="$1"
program="$2"
: "${DISPLAY:?no display}"
for tool in xdotool xwininfo; do
  command -v "$tool" >/dev/null || { echo "missing tool: $tool" >&2; exit 1; }
done

"$wine" "$program" &
pid=$!
trap 'kill -9 "$pid" 2>/dev/null' EXIT

window=""
for _ in $(seq 1 1200); do
  window="$(xdotool search --onlyvisible --name '^ZELVARO$' 2>/dev/null | head -n 1)"
  [ -n "$window" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid"
    echo "the program ended with status $? before its window mapped" >&2
    exit 1
  fi
  sleep 0.1
done
[ -n "$window" ] || { echo "no window \"ZELVARO\" mapped within 120 s" >&2; exit 1; }
xwininfo -id "$window" | grep -q 'Map State: IsViewable' || { echo "window $window is not viewable" >&2; exit 1; }
sleep 2
if [ -n "${ZV_SCREENSHOT_DIR:-}" ]; then
  import -window root "$ZV_SCREENSHOT_DIR/program.png"
fi

# The window manager's close request, as a user gives it.
xdotool windowactivate --sync "$window" key --clearmodifiers alt+F4
for _ in $(seq 1 600); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not end within 60 s of the close request" >&2
  exit 1
fi
wait "$pid"
status=$?
trap - EXIT
[ "$status" -eq 0 ] || { echo "the program ended with status $status" >&2; exit 1; }
echo "window $window mapped; the program ended with status 0 on the close request"
