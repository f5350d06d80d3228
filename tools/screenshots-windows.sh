#!/usr/bin/env bash
# Pictures of the Windows window layer, taken under wine64 on a virtual display (Xvfb):
#   windows-idle.png       the main window as it opens: the button, the empty log, the status
#                          panels "Versão" and the version label, the empty progress bar
#   windows-progress.png   during a download: the button disabled, the log line "Baixando: ...",
#                          the progress bar part-way (POSITION, 40 unless given)
# The window is shown by ui_win32_window_driver (tests/ui/win32/window_driver.cc), the main window
# without the updater, which needs no FTP server.
#
#   tools/screenshots-windows.sh [OUTPUT_FOLDER] [POSITION]   # default: <build>/screenshots
#
# The build folder is build-win64 (ATUALIZA_WIN64_BUILD_DIR names another); the driver is built
# there. Wine runs in a prefix of the script's own inside it, made afresh, with Wine's Tahoma
# copied into its Fonts folder (and Marlett, the caption buttons' font). Every wait is bounded; the display, the window and the prefix's
# server are stopped at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ATUALIZA_WIN64_BUILD_DIR:-build-win64}
case $build in /*) ;; *) build=$root/$build ;; esac
out=${1:-$build/screenshots}
position=${2:-40}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

step() { printf '==> %s\n' "$*"; }
fail() {
  printf 'screenshots-windows FAILED: %s\n' "$*" >&2
  exit 1
}

for tool in Xvfb xdotool xwd convert cmake "$wine"; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/install-deps.sh"
done

xvfb_pid=
app_pid=
work=
# shellcheck source=scripts/lib/processes.sh
. "$root/scripts/lib/processes.sh"
# shellcheck source=scripts/lib/wine_prefix.sh
. "$root/scripts/lib/wine_prefix.sh"
cleanup() {
  stop_pid "$app_pid" 5
  [ -z "${WINEPREFIX:-}" ] || "$wineserver" -k 2>/dev/null || true
  stop_pid "$xvfb_pid" 5
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "building the window driver in $build"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$build" -j 2 --target ui_win32_window_driver >/dev/null
driver=$build/tests/ui/win32/ui_win32_window_driver.exe
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/atualiza-win.XXXXXX)

# --- the display and the Wine prefix ----------------------------------------------------------
start_xvfb "$work/display" "$work/xvfb.log" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
step "Xvfb on $DISPLAY"

# No window manager runs on the display: Wine draws the frames itself, as Windows would (their
# buttons in Marlett, copied with Tahoma below).
fresh_wine_prefix "$wine" "$build/wineprefix-screenshots" || fail "wineboot did not finish"
copy_windows_fonts
step "Wine prefix ready"

# --- the pictures -----------------------------------------------------------------------------
# Shows the driver in `state` and writes the picture of its window to `picture`.
shoot() {  # picture, driver arguments...
  local picture=$1 window= i
  shift
  "$wine" "$driver" "$@" >>"$work/driver.log" 2>&1 &
  app_pid=$!
  for ((i = 0; i < 300; i++)); do
    window=$(xdotool search --all --onlyvisible --name '^Varnel - Sistema' 2>/dev/null |
      head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "the driver ended at once: $(cat "$work/driver.log")"
    sleep 0.1
  done
  [ -n "$window" ] || fail "the window did not show within 30 s"
  # Painting follows the mapping of the window by a moment; nothing tells when it is done.
  sleep 1
  xwd -silent -id "$window" >"$work/window.xwd"
  convert "xwd:$work/window.xwd" "$picture"
  stop_pid "$app_pid" 5
  app_pid=
  # The next driver must not find this one's window.
  for ((i = 0; i < 100; i++)); do
    xdotool search --all --onlyvisible --name '^Varnel - Sistema' >/dev/null 2>&1 || break
    sleep 0.1
  done
  step "$(basename "$picture")"
}

shoot "$out/windows-idle.png" idle
shoot "$out/windows-progress.png" progress "$position"
step "pictures in $out"
