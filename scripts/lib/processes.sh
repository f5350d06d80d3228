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
