#!/usr/bin/env bash
# Runs a window test program under Wine on an X display of its own:
#   run_with_display.sh WINE PREFIX PROGRAM [ARGUMENTS...]
# starts Xvfb on a free display, makes the Wine prefix PREFIX afresh (a prefix whose desktop was
# started without a display never shows a window), runs PROGRAM in it, and ends the prefix's
# server and the display whatever the outcome. Every wait is bounded; the program's status is the
# script's.
set -euo pipefail
wine=$1
prefix=$2
shift 2
wineserver=$(dirname "$wine")/wineserver64
[ -x "$wineserver" ] || wineserver=$(dirname "$wine")/wineserver
command -v Xvfb >/dev/null || { echo "run_with_display.sh: Xvfb is missing" >&2; exit 1; }

xvfb_pid=
display_file=$(mktemp)
cleanup() {
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -f "$display_file"
}
trap cleanup EXIT

# -displayfd: the server picks a free display and writes its number once it accepts clients.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 200; i++)); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "run_with_display.sh: Xvfb ended" >&2; exit 1; }
  sleep 0.05
done
[ -s "$display_file" ] || { echo "run_with_display.sh: no display after 10 s" >&2; exit 1; }

export DISPLAY=:$(head -n 1 "$display_file")
export WINEPREFIX=$prefix
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
rm -rf "$WINEPREFIX"
timeout 180 "$wine" wineboot -i >/dev/null 2>&1
# Windows that no window manager looks after (there is none on this display): Wine draws their
# frames itself and does not wait for a manager's answer each time a window goes away.
timeout 60 "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /t REG_SZ /d N /f \
  >/dev/null 2>&1
timeout 240 "$wine" "$@"
