#!/usr/bin/env bash
# A whole update run, timed side by side with a shell pipeline doing the same work, against a
# real FTP server on 127.0.0.1 (vsftpd; proftpd when not root):
#
#   1. time: an update list of 20 packages (payloads from 1 KiB to 64 MiB, spread geometrically;
#      each package holds the program's new executable and 2-4 data files, text-like and random,
#      deflated by Info-ZIP zip), every program out of date:
#        atualiza-cli update   (the updater without a window)
#        the window program    (atualiza on Xvfb, the button pressed by xdotool; timed from just
#                               before xdotool starts to the program's exit, so the press itself
#                               counts against it)
#        pipeline              (curl for the list, then for each package: curl, bsdtar -xf, rm)
#        pipeline, 1 session   (shown for reference: curl for the list, then one curl for every
#                               package over one connection, then bsdtar and rm for each)
#      Every tool starts from the same folder: the updater (and its engine files), the 20 old
#      executables (version 1.0.0.0) and nothing else; each run is checked (every executable at
#      version 1.1.0.0, no package left) before its time counts. Medians of RUNS runs, the tools
#      taking turns.
#      Targets: atualiza-cli / pipeline <= 1.00, window / atualiza-cli <= 1.10.
#   2. memory: peak resident size (GNU time %M) of atualiza-cli update and of the window program
#      for a list of one 1 KiB package and for one of one 256 MiB package; target: within 2 MiB.
#
# Usage: bench/app/update_bench.sh [BUILD_DIR] [RUNS]     (defaults: build, 7)
# Needs what scripts/install-deps.sh installs (curl, bsdtar, zip, GNU time, Xvfb, xdotool).
# Data are made under /tmp (about 1.1 GB) and removed at the end, with the server and Xvfb.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
runs=${2:-7}

cli=$build/bin/atualiza-cli
app=$build/bin/atualiza
server_tool=$build/tests/ftp/atualiza-test-ftp-server
old_program=$build/sample-programs/sample_program_1_0
new_program=$build/sample-programs/sample_program_1_1
for f in "$cli" "$app" "$server_tool" "$old_program" "$new_program"; do
  [ -x "$f" ] || {
    echo "missing $f; build the targets atualiza atualiza-cli atualiza-test-ftp-server" \
      "sample_program_1_0 sample_program_1_1 in $build" >&2
    exit 2
  }
done
for tool in curl bsdtar zip Xvfb xdotool /usr/bin/time python3; do
  command -v "$tool" >/dev/null || {
    echo "$tool is missing; run scripts/install-deps.sh" >&2
    exit 2
  }
done

server_pid=
xvfb_pid=
app_pid=
work=$(mktemp -d /tmp/atualiza-app-bench.XXXXXX)
# shellcheck source=scripts/lib/processes.sh
. "$root/scripts/lib/processes.sh"
cleanup() {
  stop_pid "$app_pid" 5
  stop_pid "$server_pid" 10
  stop_pid "$xvfb_pid" 5
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
fail() {
  echo "update_bench: $*" >&2
  exit 1
}

# --- the server -------------------------------------------------------------------------------
kinds=(proftpd)
[ "$(id -u)" -ne 0 ] || kinds=(vsftpd proftpd)
for kind in "${kinds[@]}"; do
  : >"$work/server.out"
  "$server_tool" "$kind" >"$work/server.out" 2>"$work/server.err" &
  server_pid=$!
  for ((i = 0; i < 300; i++)); do
    read -r port user password server_root <"$work/server.out" && [ -n "${server_root:-}" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "${server_root:-}" ] && break
  stop_pid "$server_pid" 5
  server_pid=
done
[ -n "$server_pid" ] || fail "no FTP server started: $(cat "$work/server.err")"
export ATUALIZA_FTP_HOST=127.0.0.1 ATUALIZA_FTP_PORT=$port ATUALIZA_FTP_USER=$user
export ATUALIZA_FTP_PASSWORD=$password
url="ftp://$user:$password@127.0.0.1:$port"

# --- the packages -----------------------------------------------------------------------------
echo "making the packages in $server_root ..."
# 32 MiB of text-like data (about 3:1 under deflate) to cut the compressible files from.
python3 "$root/bench/engine/make_text.py" "$work/text" $((32 << 20)) 7
# A data file of `size` bytes: text-like (cut from the text at a varying place) or random.
data_file() {  # path, size, kind (text|random), seed
  if [ "$3" = text ]; then
    local offset=$((($4 * 7919 * 4096) % ((32 << 20) - (1 << 20))))
    if [ "$2" -le $(((32 << 20) - offset)) ]; then
      dd if="$work/text" of="$1" iflag=skip_bytes,count_bytes skip="$offset" count="$2" \
        status=none
    else
      # Longer than the text: the text again and again (deflate only looks back 32 KiB). head
      # ends the loop with SIGPIPE, which is no failure here.
      (
        set +o pipefail
        while :; do cat "$work/text"; done | head -c "$2" >"$1"
      )
    fi
  else
    head -c "$2" /dev/urandom >"$1"
  fi
  [ "$(stat -c %s "$1")" = "$2" ] || fail "could not write $2 bytes to $1"
}
# A package NAME.zip on the server: the new NAME.exe and `count` data files sharing `size`.
make_package() {  # name, payload size, data file count
  local name=$1 size=$2 count=$3 j part files=("$1.exe")
  local dir=$work/pkg
  rm -rf "$dir"
  mkdir "$dir"
  cp "$new_program" "$dir/$name.exe"
  for ((j = 0; j < count; j++)); do
    part=$((size / count))
    [ "$j" -lt $((count - 1)) ] || part=$((size - part * (count - 1)))
    if ((j % 2 == 0)); then
      data_file "$dir/${name}_dados$j.txt" "$part" text "$((${#name} * 31 + j + size % 97))"
      files+=("${name}_dados$j.txt")
    else
      data_file "$dir/${name}_dados$j.bin" "$part" random 0
      files+=("${name}_dados$j.bin")
    fi
  done
  (cd "$dir" && zip -q -X "$server_root/$name.zip" "${files[@]}")
  rm -rf "$dir"
}
list_line() { printf '%-50s%s\r\n' "$1" 1.1.0.0; }

names=()
total_payload=0
total_zip=0
: >"$server_root/lista.txt"
for ((i = 0; i < 20; i++)); do
  name=$(printf 'prog%02d' "$i")
  # 1 KiB * 65536^(i/19): 1 KiB ... 64 MiB.
  size=$(awk -v i="$i" 'BEGIN { printf "%d", 1024 * exp(log(65536) * i / 19) + 0.5 }')
  make_package "$name" "$size" $((2 + i % 3))
  list_line "$name" >>"$server_root/lista.txt"
  names+=("$name")
  total_payload=$((total_payload + size))
  total_zip=$((total_zip + $(stat -c %s "$server_root/$name.zip")))
done
make_package pequeno 1024 2
list_line pequeno >"$server_root/pequeno.txt"
make_package grande $((256 << 20)) 2
list_line grande >"$server_root/grande.txt"
chmod 644 "$server_root"/*
rm -f "$work/text"
printf '20 packages: payload %.1f MiB, zipped %.1f MiB (smallest %s bytes, largest %s bytes)\n' \
  "$(echo "$total_payload / 1048576" | bc -l)" "$(echo "$total_zip / 1048576" | bc -l)" \
  "$(stat -c %s "$server_root/prog00.zip")" "$(stat -c %s "$server_root/prog19.zip")"

# --- the local folders ------------------------------------------------------------------------
# The folder the way every run starts: the updater (and its engine files, written once by a
# first start) and the old executables of the list's programs.
reset_folder() {  # folder, updater executable or "", program names...
  local folder=$1 updater=$2 keep n
  shift 2
  mkdir -p "$folder"
  for f in "$folder"/* "$folder"/.[!.]*; do
    [ -e "$f" ] || continue
    keep=0
    case ${f##*/} in atualiza | atualiza-cli | ZipEng64.so | ZipEng190.so) keep=1 ;; esac
    [ "$keep" = 1 ] || rm -rf "$f"
  done
  [ -z "$updater" ] || [ -e "$folder/${updater##*/}" ] || cp "$updater" "$folder/"
  for n in "$@"; do cp "$old_program" "$folder/$n.exe"; done
}
# Whether a run left every program at the new version and no package behind.
check_folder() {  # folder, program names...
  local folder=$1 n labels
  shift
  labels=$(for n in "$@"; do echo "$folder/$n.exe"; done | xargs "$cli" label | sort -u)
  [ "$labels" = 1.1.0.0 ] || return 1
  ! compgen -G "$folder/*.zip" >/dev/null
}

cli_dir=$work/cli
app_dir=$work/window
pipe_dir=$work/pipeline
one_dir=$work/pipeline1

# --- the display ------------------------------------------------------------------------------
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

# Runs a command in the background, bounded: a watchdog ends it after `limit` seconds. Sets
# run_status and ended_at (the moment the command ended, taken as soon as `wait` returns).
run_bounded() {  # limit, command...
  local limit=$1 pid watchdog i
  shift
  "$@" &
  pid=$!
  (
    for ((i = 0; i < limit * 10; i++)); do
      sleep 0.1
      kill -0 "$pid" 2>/dev/null || exit 0
    done
    kill -TERM "$pid" 2>/dev/null
  ) &
  watchdog=$!
  run_status=0
  wait "$pid" || run_status=$?
  ended_at=$EPOCHREALTIME
  wait "$watchdog" 2>/dev/null || true
}
elapsed() { echo "${2/,/.} - ${1/,/.}" | bc -l; }

# Starts the window program in `folder` (through GNU time when a report file is given), waits
# for its window and the engine files, and puts the pointer on the button. Sets app_pid.
start_window() {  # folder, program to start again, list, [time report]
  local folder=$1 restart=$2 list=$3 report=${4:-} window= i
  if [ -n "$report" ]; then
    (cd "$folder" && exec /usr/bin/time -f %M -o "$report" ./atualiza "$restart" "$list") \
      >>"$work/window.log" 2>&1 &
  else
    (cd "$folder" && exec ./atualiza "$restart" "$list") >>"$work/window.log" 2>&1 &
  fi
  app_pid=$!
  for ((i = 0; i < 300; i++)); do
    window=$(xdotool search --onlyvisible --name '^Varnel - Sistema' 2>/dev/null | head -n 1 ||
      true)
    [ -n "$window" ] && [ -e "$folder/ZipEng64.so" ] && break
    kill -0 "$app_pid" 2>/dev/null ||
      fail "the window program ended at once: $(tail -n 5 "$work/window.log")"
    sleep 0.1
  done
  [ -n "$window" ] || fail "the window did not show within 30 s"
  sleep 0.3  # the first show's work and paint
  eval "$(xdotool getwindowgeometry --shell "$window")"
  xdotool mousemove $((X + 192 + 50)) $((Y + HEIGHT - 236 + 8 + 17))
}
# Presses the button and waits for the window program to end (at most 120 s); sets ended_at.
# xdotool's click returns only about 100 ms after the click, so it runs beside the wait.
press_and_wait() {
  local clicker watchdog i status=0
  xdotool click 1 &
  clicker=$!
  (
    for ((i = 0; i < 1200; i++)); do
      sleep 0.1
      kill -0 "$app_pid" 2>/dev/null || exit 0
    done
    kill -TERM "$app_pid" 2>/dev/null
  ) &
  watchdog=$!
  wait "$app_pid" || status=$?
  ended_at=$EPOCHREALTIME
  app_pid=
  wait "$clicker" 2>/dev/null || true
  wait "$watchdog" 2>/dev/null || true
  [ "$status" = 0 ] || fail "the window program ended with status $status (143: after 120 s)"
}

# --- the timed runs ---------------------------------------------------------------------------
# Each sets `took` (seconds).
in_folder() {  # folder, command... (run there, output to the run log)
  cd "$1" && shift
  if [ "$(type -t "$1")" = function ]; then
    "$@" >"$work/run.log" 2>&1
  else
    exec "$@" >"$work/run.log" 2>&1
  fi
}
run_cli() {
  local t0
  reset_folder "$cli_dir" "$cli" "${names[@]}"
  sync
  t0=$EPOCHREALTIME
  run_bounded 120 in_folder "$cli_dir" ./atualiza-cli update --quiet prog00.exe lista.txt
  took=$(elapsed "$t0" "$ended_at")
  [ "$run_status" = 0 ] ||
    fail "atualiza-cli update ended with $run_status: $(tail -n 3 "$work/run.log")"
  check_folder "$cli_dir" "${names[@]}" || fail "atualiza-cli update left programs out of date"
}
run_window() {
  local t0
  reset_folder "$app_dir" "$app" "${names[@]}"
  start_window "$app_dir" prog00.exe lista.txt
  sync
  t0=$EPOCHREALTIME
  press_and_wait
  took=$(elapsed "$t0" "$ended_at")
  check_folder "$app_dir" "${names[@]}" || fail "the window program left programs out of date"
}
# The same work in a shell pipeline: the list, then each package downloaded, extracted into the
# folder and deleted, then the program started again.
curl_get() { curl -q --noproxy '*' -sS --max-time 120 "$@"; }
pipeline() {  # folder
  local folder=$1 name
  curl_get -o "$folder/lista.txt" "$url/lista.txt"
  tr -d '\r' <"$folder/lista.txt" | cut -c1-50 | sed 's/ *$//' | while read -r name; do
    [ -n "$name" ] || continue
    curl_get -o "$folder/$name.zip" "$url/$name.zip"
    bsdtar -xf "$folder/$name.zip" -C "$folder"
    rm -f "$folder/$name.zip"
  done
  "$folder/prog00.exe"
}
# The same with all packages fetched by one curl over one connection before the extractions.
pipeline_one_session() {  # folder
  local folder=$1 name args=() list
  curl_get -o "$folder/lista.txt" "$url/lista.txt"
  mapfile -t list < <(tr -d '\r' <"$folder/lista.txt" | cut -c1-50 | sed 's/ *$//')
  for name in "${list[@]}"; do args+=(-o "$folder/$name.zip" "$url/$name.zip"); done
  curl_get "${args[@]}"
  for name in "${list[@]}"; do
    bsdtar -xf "$folder/$name.zip" -C "$folder"
    rm -f "$folder/$name.zip"
  done
  "$folder/prog00.exe"
}
run_pipeline() {  # function, folder
  local t0
  reset_folder "$2" "" "${names[@]}"
  sync
  t0=$EPOCHREALTIME
  run_bounded 300 in_folder "$2" "$1" "$2"
  took=$(elapsed "$t0" "$ended_at")
  [ "$run_status" = 0 ] || fail "$1 ended with $run_status: $(tail -n 3 "$work/run.log")"
  check_folder "$2" "${names[@]}" || fail "$1 left programs out of date"
}

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

echo "$kind on 127.0.0.1:$port, Xvfb on $DISPLAY, $runs runs each, taking turns"
# One run of each first, not counted: the updaters write their engine files beside themselves
# (kept from then on, as on a machine where the updater ran before) and the caches warm up.
run_cli
run_window
run_pipeline pipeline "$pipe_dir"
run_pipeline pipeline_one_session "$one_dir"
t_cli=() t_app=() t_pipe=() t_one=()
for ((r = 1; r <= runs; r++)); do
  run_cli
  t_cli+=("$took")
  run_window
  t_app+=("$took")
  run_pipeline pipeline "$pipe_dir"
  t_pipe+=("$took")
  run_pipeline pipeline_one_session "$one_dir"
  t_one+=("$took")
  printf 'run %d: atualiza-cli %.3f s  window %.3f s  pipeline %.3f s  pipeline (1 session) %.3f s\n' \
    "$r" "${t_cli[-1]}" "${t_app[-1]}" "${t_pipe[-1]}" "${t_one[-1]}"
done
m_cli=$(median "${t_cli[@]}")
m_app=$(median "${t_app[@]}")
m_pipe=$(median "${t_pipe[@]}")
m_one=$(median "${t_one[@]}")

# --- memory -----------------------------------------------------------------------------------
# Besides GNU time's peak, the largest anonymous and file-backed resident sizes seen in
# /proc/PID/status every 10 ms (a sample can miss a short peak): they tell memory the program
# allocated from pages of files it has mapped.
sample_memory() {  # pid of /usr/bin/time; prints "anon file" in KiB for the program it runs
  local tp=$1 child= i a f anon=0 file=0
  for ((i = 0; i < 1000; i++)); do
    child=$(awk '{print $1}' "/proc/$tp/task/$tp/children" 2>/dev/null || true)
    [ -n "$child" ] && break
    kill -0 "$tp" 2>/dev/null || break
    sleep 0.01
  done
  for ((i = 0; i < 12000 && ${#child} > 0; i++)); do
    read -r a f < <(awk '/^RssAnon:/ {a = $2} /^RssFile:/ {f = $2} END {print a + 0, f + 0}' \
      "/proc/$child/status" 2>/dev/null || echo "0 0")
    [ "$a" -le "$anon" ] || anon=$a
    [ "$f" -le "$file" ] || file=$f
    kill -0 "$child" 2>/dev/null || break
    [ -n "$(awk '/^RssAnon:/' "/proc/$child/status" 2>/dev/null)" ] || break  # a zombie
    sleep 0.01
  done
  echo "$anon $file"
}
mem_dir=$work/memory
peak_cli() {  # list, program; sets peak ("max anon file")
  local tp status=0 sampled
  reset_folder "$mem_dir" "$cli" "$2"
  (cd "$mem_dir" && exec /usr/bin/time -f %M -o "$work/rss" ./atualiza-cli update --quiet \
    "$2.exe" "$1") >/dev/null 2>&1 &
  tp=$!
  sampled=$(sample_memory "$tp")
  wait "$tp" || status=$?
  [ "$status" = 0 ] || fail "atualiza-cli update $1 ended with $status"
  check_folder "$mem_dir" "$2" || fail "atualiza-cli update $1 left $2 out of date"
  peak="$(tail -n 1 "$work/rss") $sampled"
}
peak_window() {  # list, program; sets peak ("max anon file")
  reset_folder "$mem_dir" "$app" "$2"
  start_window "$mem_dir" "$2.exe" "$1" "$work/rss"
  sample_memory "$app_pid" >"$work/sampled" &
  local sampler=$!
  press_and_wait
  wait "$sampler" || true
  check_folder "$mem_dir" "$2" || fail "the window program left $2 out of date"
  peak="$(tail -n 1 "$work/rss") $(cat "$work/sampled")"
}
# A first run of each writes its engine files; the measured runs find them in place.
peak_cli pequeno.txt pequeno
peak_cli pequeno.txt pequeno
rss_cli_small=$peak
peak_cli grande.txt grande
rss_cli_big=$peak
peak_window pequeno.txt pequeno
peak_window pequeno.txt pequeno
rss_app_small=$peak
peak_window grande.txt grande
rss_app_big=$peak

# --- the table --------------------------------------------------------------------------------
status=0
verdict=
judge() {  # 1 when met; sets verdict
  if [ "$1" = 1 ]; then verdict=met; else
    verdict=MISSED
    status=1
  fi
}
r_cli=$(echo "$m_cli / $m_pipe" | bc -l)
r_one=$(echo "$m_cli / $m_one" | bc -l)
r_app=$(echo "$m_app / $m_cli" | bc -l)
echo
echo "update run of 20 packages ($kind, loopback), $runs runs each"
printf '  %-34s %9s %9s %9s\n' tool median min max
row() {  # name, median, times...
  printf '  %-34s %8.3fs %8.3fs %8.3fs\n' "$1" "$2" \
    "$(printf '%s\n' "${@:3}" | sort -g | head -n 1)" "$(printf '%s\n' "${@:3}" | sort -g | tail -n 1)"
}
row "atualiza-cli update" "$m_cli" "${t_cli[@]}"
row "window (press to exit)" "$m_app" "${t_app[@]}"
row "pipeline curl + bsdtar" "$m_pipe" "${t_pipe[@]}"
row "pipeline, one curl session" "$m_one" "${t_one[@]}"
echo
printf '  %-44s %6s   %-8s %s\n' ratio value target result
judge "$(echo "$r_cli <= 1.0" | bc -l)"
printf '  %-44s %6.2f   <= 1.00   %s\n' "atualiza-cli / pipeline" "$r_cli" "$verdict"
printf '  %-44s %6.2f   %-8s %s\n' "atualiza-cli / pipeline, one curl session" "$r_one" "-" \
  "(reference)"
judge "$(echo "$r_app <= 1.1" | bc -l)"
printf '  %-44s %6.2f   <= 1.10   %s\n' "window / atualiza-cli" "$r_app" "$verdict"
echo
echo "peak resident memory, GNU time %M (sampled peaks of anonymous / file-backed pages)"
printf '  %-20s %-26s %-26s %-11s %s\n' program "1 KiB package" "256 MiB package" \
  "%M diff" "target |diff| <= 2048 KiB"
for who in cli app; do
  small_var=rss_${who}_small big_var=rss_${who}_big
  read -r small small_anon small_file <<<"${!small_var}"
  read -r big big_anon big_file <<<"${!big_var}"
  diff=$((big - small))
  label="atualiza-cli update"
  [ "$who" = cli ] || label="window program"
  judge "$([ "${diff#-}" -le 2048 ] && echo 1 || echo 0)"
  printf '  %-20s %-26s %-26s %-11s %s\n' "$label" \
    "$small KiB ($small_anon / $small_file)" "$big KiB ($big_anon / $big_file)" \
    "$(printf '%+d KiB' "$diff")" "$verdict"
done
exit $status
