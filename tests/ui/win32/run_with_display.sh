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
work=$(mktemp -d)
lib=$(dirname "$0")/../../../scripts/lib
# shellcheck source=../../../scripts/lib/processes.sh
. "$lib/processes.sh"
# shellcheck source=../../../scripts/lib/wine_prefix.sh
. "$lib/wine_prefix.sh"
cleanup() {
  WINEPREFIX=$prefix "$wineserver" -k 2>/dev/null || true
  stop_pid "$xvfb_pid" 5
  rm -rf "$work"
}
trap cleanup EXIT

start_xvfb "$work/display" "$work/xvfb.log" ||
  { echo "run_with_display.sh: Xvfb did not start: $(cat "$work/xvfb.log")" >&2; exit 1; }
fresh_wine_prefix "$wine" "$prefix" || { echo "run_with_display.sh: wineboot failed" >&2; exit 1; }
timeout 240 "$wine" "$@"
