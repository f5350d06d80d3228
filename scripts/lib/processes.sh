# Shell helpers shared by the demo, the screenshots and the benchmarks. Source it.

# Ends a process this script started: SIGTERM, up to `seconds` to go, then SIGKILL; reaps it.
stop_pid() {  # pid, seconds to wait before SIGKILL
  local pid=$1 i
  [ -n "$pid" ] || return 0
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < $2 * 10; i++)); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# Starts Xvfb (1024 x 768, 24 bits) on a display it finds free, waits up to 10 s for it to take
# clients, sets xvfb_pid and exports DISPLAY. Answers non-zero when it did not start; its output
# is in `log`.
start_xvfb() {  # file for the display number, log
  local i
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$1" >"$2" 2>&1 &
  xvfb_pid=$!
  for ((i = 0; i < 100; i++)); do
    [ -s "$1" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || return 1
    sleep 0.1
  done
  [ -s "$1" ] || return 1
  DISPLAY=:$(tr -dc 0-9 <"$1")
  export DISPLAY
}
