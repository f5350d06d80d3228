#!/usr/bin/env bash
# The updater at work, end to end, on this machine: installs what is missing, builds the window
# program and what the demo needs, and lets the window program update an old program from a real
# FTP server on 127.0.0.1.
#
#   scripts/demo.sh            # build folder "build", demo folder "build/demo"
#   scripts/demo.sh --windows  # the same with the Windows programs under Wine (see below)
#
# Environment: ATUALIZA_BUILD_DIR (build folder), ATUALIZA_DEMO_DIR (demo folder, emptied on
# every run), ATUALIZA_DEMO_HEADLESS=1 (use a virtual display even when one is available),
# ATUALIZA_DEMO_WAIT (seconds to wait for the window program to end; 60 without a user, 300
# when the user presses the button), ATUALIZA_DEMO_SERVER (vsftpd, proftpd or pure-ftpd; by
# default vsftpd as root, proftpd otherwise, since vsftpd and pure-ftpd need root).
#
# Steps: the demo folder gets the window program `atualiza` and the old program `prog.exe`
# (version 1.0.0.0); the server gets the package `prog.zip` (the new prog.exe, version 1.1.0.0,
# and a text file, zipped by Info-ZIP zip) and the update list `update.txt`. The window program
# starts in the demo folder as `atualiza prog.exe update.txt`, pointed at the server through the
# ATUALIZA_FTP_* variables. With a usable display the user presses "Atualiza" and watches;
# without one the window runs on Xvfb, the script presses the button itself and saves a picture
# before the press and the last one taken before the window closed. The run must leave version
# 1.1.0.0 in prog.exe and prog.exe started again (its record prog.exe.ran); otherwise the script
# ends non-zero.
#
# With --windows the programs in the demo folder are the Windows ones: atualiza.exe and the
# sample programs cross-built in build-win64 (ATUALIZA_WIN64_BUILD_DIR names another folder), run
# by wine64 in a Wine prefix made afresh for the run, on the display (Xvfb when there is none
# usable); the FTP server and the version check are the Linux build's. The default demo folder is
# then <build-win64>/demo, and the engine files written beside the program are ZipEng64.dll and
# ZipEng190.dll.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

windows=0
if [ "${1:-}" = --windows ]; then
  windows=1
elif [ $# -gt 0 ]; then
  echo "usage: scripts/demo.sh [--windows]" >&2
  exit 2
fi
build=${ATUALIZA_BUILD_DIR:-$root/build}
win_build=${ATUALIZA_WIN64_BUILD_DIR:-$root/build-win64}
case $win_build in /*) ;; *) win_build=$root/$win_build ;; esac
if [ "$windows" = 1 ]; then
  demo=${ATUALIZA_DEMO_DIR:-$win_build/demo}
else
  demo=${ATUALIZA_DEMO_DIR:-$build/demo}
fi
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
new_version=1.1.0.0
marker=.atualiza-demo

step() { printf '\n==> %s\n' "$*"; }
note() { printf '    %s\n' "$*"; }
fail() {
  printf '\ndemo FAILED: %s\n' "$*" >&2
  exit 1
}

# Processes this script started, stopped at the end by their ids.
server_pid=
xvfb_pid=
app_pid=
capture_pid=
work=
# shellcheck source=scripts/lib/processes.sh
. "$root/scripts/lib/processes.sh"
# shellcheck source=scripts/lib/wine_prefix.sh
. "$root/scripts/lib/wine_prefix.sh"
cleanup() {
  stop_pid "$app_pid" 5
  stop_pid "$capture_pid" 2
  # The run's own Wine prefix: its server ends everything still running in it.
  [ -z "${WINEPREFIX:-}" ] || "$wineserver" -k 2>/dev/null || true
  # The server wrapper removes its folder (and the files put there) when it gets SIGTERM.
  stop_pid "$server_pid" 10
  stop_pid "$xvfb_pid" 5
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- 1. packages and build --------------------------------------------------------------------
step "installing missing Debian packages (scripts/install-deps.sh)"
"$root/scripts/install-deps.sh"

if [ "$windows" = 1 ]; then
  step "building atualiza-cli and the test FTP server in $build"
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j "$(nproc)" --target atualiza-cli atualiza-test-ftp-server
  step "building atualiza.exe and the sample programs for Windows in $win_build"
  cmake -S "$root" -B "$win_build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" >/dev/null
  cmake --build "$win_build" -j "$(nproc)" --target atualiza sample_program_1_0 sample_program_1_1
  app=$win_build/bin/atualiza.exe
  old_program=$win_build/sample-programs/sample_program_1_0.exe
  new_program=$win_build/sample-programs/sample_program_1_1.exe
  app_name=atualiza.exe
  engine_files=(ZipEng64.dll ZipEng190.dll)
else
  step "building atualiza, atualiza-cli, the test FTP server and the sample programs in $build"
  cmake -S "$root" -B "$build" -G Ninja >/dev/null
  cmake --build "$build" -j "$(nproc)" --target atualiza atualiza-cli atualiza-test-ftp-server \
    sample_program_1_0 sample_program_1_1
  app=$build/bin/atualiza
  old_program=$build/sample-programs/sample_program_1_0
  new_program=$build/sample-programs/sample_program_1_1
  app_name=atualiza
  engine_files=(ZipEng64.so ZipEng190.so)
fi
cli=$build/bin/atualiza-cli
server_tool=$build/tests/ftp/atualiza-test-ftp-server
for f in "$app" "$cli" "$server_tool" "$old_program" "$new_program"; do
  [ -x "$f" ] || fail "the build did not make $f"
done

# --- 2. the demo folder -----------------------------------------------------------------------
step "making the demo folder $demo"
if [ -e "$demo" ]; then
  # Only a folder this script made (or an empty one) is emptied.
  if [ -d "$demo" ] && { [ -e "$demo/$marker" ] || [ -z "$(ls -A "$demo")" ]; }; then
    rm -rf "$demo"
  else
    fail "$demo exists and was not made by the demo; name another folder in ATUALIZA_DEMO_DIR"
  fi
fi
mkdir -p "$demo"
demo=$(cd "$demo" && pwd)
touch "$demo/$marker"
cp "$app" "$demo/$app_name"
cp "$old_program" "$demo/prog.exe"
note "$app_name, prog.exe (version $("$cli" label "$demo/prog.exe"))"

work=$(mktemp -d /tmp/atualiza-demo.XXXXXX)
mkdir "$work/package"
cp "$new_program" "$work/package/prog.exe"
printf 'Programa de exemplo, versão %s.\r\nInstalado pelo Atualiza.\r\n' "$new_version" \
  >"$work/package/leiame.txt"
(cd "$work/package" && zip -q -X "$work/prog.zip" prog.exe leiame.txt)
# The list: the name in columns 1-50, the version from column 51, CR LF.
printf '%-50s%s\r\n' prog "$new_version" >"$work/update.txt"
note "package prog.zip: $(unzip -Z1 "$work/prog.zip" | tr '\n' ' ')($(stat -c %s "$work/prog.zip") bytes)"
note "update list update.txt: $(tr -d '\r' <"$work/update.txt" | sed 's/  */ ... /')"

# --- 3. the FTP server ------------------------------------------------------------------------
# vsftpd checks passwords through PAM and needs root; proftpd also runs without it.
start_server() {  # kind; sets server_pid, port, user, password, server_root
  local kind=$1 out=$work/server-$1.out i
  : >"$out"
  "$server_tool" "$kind" >"$out" 2>"$work/server-$1.err" &
  server_pid=$!
  for ((i = 0; i < 300; i++)); do
    if read -r port user password server_root <"$out" && [ -n "${server_root:-}" ]; then
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  note "$kind did not start: $(tail -n 3 "$work/server-$1.err" | tr '\n' ' ')"
  stop_pid "$server_pid" 5
  server_pid=
  return 1
}
step "starting a real FTP server on 127.0.0.1 (atualiza-test-ftp-server)"
if [ -n "${ATUALIZA_DEMO_SERVER:-}" ]; then
  kinds=("$ATUALIZA_DEMO_SERVER")
elif [ "$(id -u)" -eq 0 ]; then
  kinds=(vsftpd proftpd)
else
  kinds=(proftpd)
fi
server_kind=
for kind in "${kinds[@]}"; do
  if start_server "$kind"; then
    server_kind=$kind
    break
  fi
done
[ -n "$server_kind" ] || fail "no FTP server could be started"
cp "$work/update.txt" "$work/prog.zip" "$server_root/"
chmod 644 "$server_root/update.txt" "$server_root/prog.zip"
note "$server_kind, pid $server_pid, port $port, user $user, folder $server_root"

export ATUALIZA_FTP_HOST=127.0.0.1 ATUALIZA_FTP_PORT=$port ATUALIZA_FTP_USER=$user
export ATUALIZA_FTP_PASSWORD=$password

# --- 4. a display -----------------------------------------------------------------------------
display_usable() { [ -n "${DISPLAY:-}" ] && timeout 5 xdpyinfo >/dev/null 2>&1; }
interactive=1
if [ "${ATUALIZA_DEMO_HEADLESS:-0}" = 1 ] || ! display_usable; then
  interactive=0
  step "starting a virtual display (Xvfb)"
  # -displayfd: Xvfb takes the first free display number and writes it when it is ready.
  "$(command -v Xvfb)" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
    3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 100; i++)); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
  done
  [ -s "$work/display" ] || fail "Xvfb did not report its display within 10 s"
  export DISPLAY=:$(tr -dc 0-9 <"$work/display")
  display_usable || fail "the virtual display $DISPLAY does not answer"
  note "Xvfb pid $xvfb_pid on display $DISPLAY"
  # Qt wants a private runtime folder; keep it with the demo's other temporary files.
  export XDG_RUNTIME_DIR=$work/runtime
  mkdir -m 700 "$XDG_RUNTIME_DIR"
fi
if [ "$windows" = 1 ]; then
  # Made once the display is there: a prefix booted without one never shows windows.
  step "making a fresh Wine prefix"
  fresh_wine_prefix "$wine" "$work/wineprefix" || fail "wineboot did not finish"
  copy_windows_fonts
  note "WINEPREFIX=$WINEPREFIX"
fi

# --- 5. the update run ------------------------------------------------------------------------
log=$demo/atualiza.log
if [ "$windows" = 1 ]; then
  step "starting the window program: (cd $demo && wine64 atualiza.exe prog.exe update.txt)"
  (cd "$demo" && exec "$wine" ./atualiza.exe prog.exe update.txt) >"$log" 2>&1 &
  # Wine's windows belong to its own processes, not to the loader started here.
  search_owner=()
else
  step "starting the window program: (cd $demo && ./atualiza prog.exe update.txt)"
  (cd "$demo" && exec ./atualiza prog.exe update.txt) >"$log" 2>&1 &
  search_owner=(--pid "$!")
fi
app_pid=$!
window=
for ((i = 0; i < 300; i++)); do
  window=$(xdotool search --all --onlyvisible "${search_owner[@]}" --name '^Varnel - Sistema' \
    2>/dev/null | head -n 1 || true)
  [ -n "$window" ] && break
  kill -0 "$app_pid" 2>/dev/null || fail "atualiza ended before its window showed: $(cat "$log")"
  sleep 0.1
done
[ -n "$window" ] || fail "the window did not show within 30 s"
# The first show writes the engine files beside the program.
for ((i = 0; i < 100; i++)); do
  [ -e "$demo/${engine_files[0]}" ] && [ -e "$demo/${engine_files[1]}" ] && break
  sleep 0.1
done
note "window $window is up; engine files beside it: $(cd "$demo" && ls "${engine_files[@]}" | tr '\n' ' ')"

if [ "$interactive" = 1 ]; then
  wait_limit=${ATUALIZA_DEMO_WAIT:-300}
  step "press \"Atualiza\" in the window on $DISPLAY and watch (waiting up to $wait_limit s)"
else
  wait_limit=${ATUALIZA_DEMO_WAIT:-60}
  sleep 0.5  # let the version label and the first paint settle
  xwd -root -silent | convert xwd:- png:"$demo/before.png"
  note "screenshot before the press: $demo/before.png"
  eval "$(xdotool getwindowgeometry --shell "$window")"
  # The button lies at 192,8 (100 x 35) in the 484 x 236 client area under the menu bar.
  button_x=$((X + 192 + 50))
  button_y=$((Y + HEIGHT - 236 + 8 + 17))
  step "pressing \"Atualiza\" (a click at $button_x,$button_y on $DISPLAY)"
  # Pictures of the window from just before the press until it closes (a small package takes a
  # fraction of a second); the last one taken while it was still open is kept.
  (
    end=$((SECONDS + wait_limit))
    while [ $SECONDS -lt $end ] && xwd -id "$window" -silent >"$work/frame.xwd" 2>/dev/null; do
      mv "$work/frame.xwd" "$work/last.xwd"
    done
  ) &
  capture_pid=$!
  xdotool mousemove "$button_x" "$button_y" click 1
fi

deadline=$((SECONDS + wait_limit))
while kill -0 "$app_pid" 2>/dev/null && [ $SECONDS -lt $deadline ]; do sleep 0.2; done
if kill -0 "$app_pid" 2>/dev/null; then
  if [ "$interactive" = 0 ]; then
    # Each of the program's windows on its own: a box over the window shows black in a
    # picture of the whole screen.
    n=0
    if [ "$windows" = 1 ]; then
      windows_shown=$(xdotool search --onlyvisible --name '.' 2>/dev/null || true)
    else
      windows_shown=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null || true)
    fi
    for w in $windows_shown; do
      n=$((n + 1))
      xwd -id "$w" -silent 2>/dev/null | convert xwd:- png:"$demo/timeout-$n.png" 2>/dev/null &&
        note "a window of atualiza when the wait ran out: $demo/timeout-$n.png"
    done
  fi
  stop_pid "$app_pid" 5
  app_pid=
  fail "atualiza did not end within $wait_limit s (log: $log)"
fi
app_status=0
wait "$app_pid" || app_status=$?
app_pid=
note "atualiza ended with status $app_status"
if [ "$interactive" = 0 ]; then
  stop_pid "$capture_pid" 2
  if [ -e "$work/last.xwd" ]; then
    convert xwd:"$work/last.xwd" png:"$demo/after.png"
    note "the window's last picture before it closed: $demo/after.png"
  else
    xwd -root -silent | convert xwd:- png:"$demo/after.png"
    note "the window closed before a picture could be taken; screen now: $demo/after.png"
  fi
fi

# --- 6. the result ----------------------------------------------------------------------------
step "result"
label=$("$cli" label "$demo/prog.exe")
note "atualiza-cli label $demo/prog.exe -> $label"
ok=1
if [ "$label" != "$new_version" ]; then
  note "prog.exe is not version $new_version"
  ok=0
fi
if [ -s "$demo/prog.exe.ran" ]; then
  note "prog.exe was started again: $demo/prog.exe.ran holds"
  sed 's/\t/   (in) /; s/^/      /' "$demo/prog.exe.ran"
else
  note "prog.exe was not started again (no $demo/prog.exe.ran)"
  ok=0
fi
if [ -e "$demo/leiame.txt" ]; then
  note "leiame.txt from the package is there; prog.zip was $([ -e "$demo/prog.zip" ] && echo kept || echo deleted)"
else
  note "leiame.txt from the package is missing"
  ok=0
fi
note "the window program's output: $log"
[ -s "$log" ] && sed 's/^/      /' "$log"
[ "$ok" = 1 ] || fail "the update did not happen"

step "stopping the FTP server${xvfb_pid:+ and Xvfb}"
cleanup
server_pid=
xvfb_pid=
work=
echo
echo "demo OK: prog.exe updated to $new_version and started again (folder $demo)"
