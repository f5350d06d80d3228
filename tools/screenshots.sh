#!/usr/bin/env bash
# Pictures of the window program in three states, taken on a virtual display (Xvfb) with a real
# FTP server on 127.0.0.1:
#   idle.png       just opened: the button, the empty log, the version label
#   download.png   during an update run of a 200 MiB package: the log line "Baixando: ..." and
#                  the progress bar part-way through the download (through the extraction that
#                  follows it when four runs all missed the download, which the output says)
#   inventory.png  after "Sistema" > "Lista de executaveis": the folder's executables with their
#                  versions in the log (the folder chooser is cancelled, so update.txt goes into
#                  the updater's own folder)
# plus folder-chooser.png, the chooser that the inventory opens.
#
#   tools/screenshots.sh [OUTPUT_FOLDER]      # default: build/screenshots
#
# The build folder is "build" (ATUALIZA_BUILD_DIR names another); the targets the pictures need
# are built there. The Debian packages come from scripts/install-deps.sh (Xvfb, xdotool,
# ImageMagick, x11-apps, the FTP servers). Every wait is bounded; the server, the display and the
# window program are stopped by their process ids at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${ATUALIZA_BUILD_DIR:-$root/build}
out=${1:-$build/screenshots}

step() { printf '==> %s\n' "$*"; }
fail() {
  printf 'screenshots FAILED: %s\n' "$*" >&2
  exit 1
}

for tool in Xvfb xdotool xwd convert zip cmake; do
  command -v "$tool" >/dev/null || fail "$tool is missing; run scripts/install-deps.sh"
done

server_pid=
xvfb_pid=
app_pid=
capture_pid=
work=
# shellcheck source=scripts/lib/processes.sh
. "$root/scripts/lib/processes.sh"
cleanup() {
  stop_pid "$capture_pid" 2
  stop_pid "$app_pid" 5
  stop_pid "$server_pid" 10
  stop_pid "$xvfb_pid" 5
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "building the window program and its helpers in $build"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j "$(nproc)" --target atualiza atualiza-cli atualiza-test-ftp-server \
  sample_program_1_0 sample_program_1_1 sample_program_2_15 sample_program_unversioned >/dev/null
samples=$build/sample-programs
server_tool=$build/tests/ftp/atualiza-test-ftp-server
mkdir -p "$out"
out=$(cd "$out" && pwd)
work=$(mktemp -d /tmp/atualiza.XXXXXX)

# --- the server -------------------------------------------------------------------------------
start_server() {  # kind; sets server_pid, port, user, password, server_root
  local kind=$1 file=$work/server-$1.out i
  : >"$file"
  "$server_tool" "$kind" >"$file" 2>"$work/server-$1.err" &
  server_pid=$!
  for ((i = 0; i < 300; i++)); do
    if read -r port user password server_root <"$file" && [ -n "${server_root:-}" ]; then
      return 0
    fi
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  stop_pid "$server_pid" 5
  server_pid=
  return 1
}
kinds=(proftpd)
[ "$(id -u)" -ne 0 ] || kinds=(vsftpd proftpd)
for kind in "${kinds[@]}"; do start_server "$kind" && break; done
[ -n "$server_pid" ] || fail "no FTP server could be started"
step "$kind on 127.0.0.1:$port"
export ATUALIZA_FTP_HOST=127.0.0.1 ATUALIZA_FTP_PORT=$port ATUALIZA_FTP_USER=$user
export ATUALIZA_FTP_PASSWORD=$password

# The package: the new program and 200 MiB of random data, stored (zip -0), so the download
# takes long enough to be caught.
mkdir "$work/package"
cp "$samples/sample_program_1_1" "$work/package/prog.exe"
head -c $((200 << 20)) /dev/urandom >"$work/package/dados.bin"
(cd "$work/package" && zip -q -0 -X "$server_root/prog.zip" prog.exe dados.bin)
rm -rf "$work/package"
printf '%-50s%s\r\n' prog 1.1.0.0 >"$server_root/update.txt"
chmod 644 "$server_root/prog.zip" "$server_root/update.txt"

# --- the display and the updater's folder -----------------------------------------------------
"$(command -v Xvfb)" -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
  3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for ((i = 0; i < 100; i++)); do
  [ -s "$work/display" ] && break
  sleep 0.1
done
[ -s "$work/display" ] || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
export DISPLAY=:$(tr -dc 0-9 <"$work/display")
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 "$XDG_RUNTIME_DIR"
step "Xvfb on $DISPLAY"

folder=$work/Varnel
mkdir "$folder"
cp "$build/bin/atualiza" "$folder/atualiza"
cp "$samples/sample_program_1_0" "$folder/prog.exe"
cp "$samples/sample_program_2_15" "$folder/estoque.exe"
cp "$samples/sample_program_1_1" "$folder/caixa.exe"
cp "$samples/sample_program_unversioned" "$folder/relatorios.exe"

title='^Varnel - Sistema'
# Starts the window program in the updater's folder and waits until its window shows and the
# first show's work (the engine files) is done; sets app_pid and window.
start_window() {
  (cd "$folder" && exec ./atualiza prog.exe update.txt) >>"$work/atualiza.log" 2>&1 &
  app_pid=$!
  window=
  for ((i = 0; i < 300; i++)); do
    window=$(xdotool search --all --onlyvisible --pid "$app_pid" --name "$title" 2>/dev/null |
      head -n 1 || true)
    [ -n "$window" ] && break
    kill -0 "$app_pid" 2>/dev/null || fail "atualiza ended at once: $(cat "$work/atualiza.log")"
    sleep 0.1
  done
  [ -n "$window" ] || fail "the window did not show within 30 s"
  for ((i = 0; i < 100; i++)); do
    [ -e "$folder/ZipEng64.so" ] && break
    sleep 0.1
  done
  sleep 0.5
  eval "$(xdotool getwindowgeometry --shell "$window")"
  win_x=$X win_y=$Y
  menu_height=$((HEIGHT - 236))
}
wait_exit() {  # seconds
  local i
  for ((i = 0; i < $1 * 10; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    stop_pid "$app_pid" 5
    app_pid=
    return 1
  fi
  wait "$app_pid" 2>/dev/null || true
  app_pid=
}
grab() {  # window, png file
  xwd -id "$1" -silent | convert xwd:- -strip png:"$2"
}
# Opens "Sistema" and picks item 1 or 2 of it.
menu_item() {
  local item=$1 popup= i
  xdotool mousemove $((win_x + 28)) $((win_y + menu_height / 2)) click 1
  for ((i = 0; i < 50; i++)); do
    popup=$(xdotool search --onlyvisible --pid "$app_pid" 2>/dev/null | grep -vx "$window" |
      head -n 1 || true)
    [ -n "$popup" ] && break
    sleep 0.1
  done
  [ -n "$popup" ] || fail "the menu Sistema did not open"
  eval "$(xdotool getwindowgeometry --shell "$popup")"
  # Two items of equal height fill the menu.
  xdotool mousemove $((X + WIDTH / 2)) $((Y + HEIGHT * (2 * item - 1) / 4)) click 1
}

# --- (a) idle ---------------------------------------------------------------------------------
start_window
grab "$window" "$out/idle.png"
step "idle: $out/idle.png"

# --- (b) during the download ------------------------------------------------------------------
# The bar is 16 pixels high above the 19-pixel status bar; its empty part is black and its filled
# part is blocks of 6 lit pixels and 2 black ones. The fill in percent from one row of the bar:
bar_row=$((menu_height + 236 - 19 - 8))
fill() {
  convert xwd:"$1" -crop 476x1+4+"$bar_row" +repage txt:- 2>/dev/null | awk '
    NR > 1 { split(substr($0, index($0, "(") + 1), c, /[,)]/); n++; if (c[1] + c[2] + c[3] > 120) lit++ }
    END { v = n ? int(100 * lit / (0.75 * n) + 0.5) : -1; if (v > 100) v = 100; print v }'
}
# One update run with pictures as fast as they come from the press on (at most 400 of them,
# 20 s), then the first one where the progress bar is part-way: while it is still rising for the
# first time, that is the download; once it has started again, the extraction. Sets phase and
# leaves the picture in $work/download.xwd.
download_run() {
  local n frame f last=-1 fills=()
  rm -rf "$work/frames"
  mkdir "$work/frames"
  (
    n=0
    end=$((SECONDS + 20))
    while [ $n -lt 400 ] && [ $SECONDS -lt $end ] &&
      xwd -id "$window" -silent >"$work/frames/$(printf %04d $n).xwd" 2>/dev/null; do
      n=$((n + 1))
    done
  ) &
  capture_pid=$!
  xdotool mousemove $((win_x + 192 + 50)) $((win_y + menu_height + 8 + 17)) click 1
  wait_exit 60 || fail "the update run did not end within 60 s"
  stop_pid "$capture_pid" 2
  capture_pid=
  [ -s "$folder/prog.exe.ran" ] || fail "the update run did not start prog.exe again"
  phase=download
  for frame in "$work"/frames/*.xwd; do
    [ -s "$frame" ] || continue
    f=$(fill "$frame")
    [ "$f" -ge 0 ] || continue
    fills+=("$f")
    if [ "$f" -lt "$last" ]; then phase=extraction; fi
    last=$f
    if [ "$f" -ge 25 ] && [ "$f" -le 80 ]; then
      mv "$frame" "$work/download.xwd"
      break
    fi
  done
  echo "    progress bar (%) in the pictures from the press on: ${fills[*]:0:40}$([ ${#fills[@]} -le 40 ] || echo ' ...')"
  rm -rf "$work/frames"
  [ -e "$work/download.xwd" ] || phase=none
}
# The download of 200 MiB over the loopback takes a fraction of a second, and the window
# repaints only between pieces of it: a run whose pictures all missed it is made again (the old
# program back in place), up to four runs.
for attempt in 1 2 3 4; do
  if [ "$attempt" -gt 1 ]; then
    cp "$samples/sample_program_1_0" "$folder/prog.exe"
    rm -f "$folder/prog.exe.ran" "$folder/dados.bin" "$folder/update.txt"
    start_window
  fi
  rm -f "$work/download.xwd"
  download_run
  [ "$phase" = download ] && break
  [ "$phase" = none ] || cp "$work/download.xwd" "$work/extraction.xwd"
done
if [ "$phase" != download ]; then
  [ -e "$work/extraction.xwd" ] || fail "no picture caught the progress bar part-way"
  phase=extraction
  mv "$work/extraction.xwd" "$work/download.xwd"
fi
convert xwd:"$work/download.xwd" -strip png:"$out/download.png"
step "during the $phase (bar at $(fill "$work/download.xwd") %, run $attempt): $out/download.png"

# --- (c) the inventory ------------------------------------------------------------------------
rm -f "$folder/update.txt" "$folder/dados.bin"
start_window
menu_item 1
chooser=
for ((i = 0; i < 50; i++)); do
  chooser=$(xdotool search --all --onlyvisible --pid "$app_pid" --name '^Select Directory$' 2>/dev/null |
    head -n 1 || true)
  [ -n "$chooser" ] && break
  sleep 0.1
done
[ -n "$chooser" ] || fail "the folder chooser did not open"
sleep 0.5
grab "$chooser" "$out/folder-chooser.png"
step "folder chooser: $out/folder-chooser.png"
# Cancel: the list goes into the folder the chooser started in, the updater's own.
xdotool windowfocus --sync "$chooser" key Escape
for ((i = 0; i < 50; i++)); do
  [ -s "$folder/update.txt" ] && break
  sleep 0.1
done
[ -s "$folder/update.txt" ] || fail "the inventory did not save update.txt"
sleep 0.3
grab "$window" "$out/inventory.png"
step "inventory: $out/inventory.png (update.txt: $(tr -d '\r' <"$folder/update.txt" | tr -s ' ' | paste -sd ';'))"
menu_item 2
wait_exit 10 || fail "\"Encerra\" did not end the program"

ls -l "$out"
