#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds and runs every test: once in a normal build (warnings
# as errors) and once under AddressSanitizer + UndefinedBehaviorSanitizer with clang, where the
# fuzz targets also run briefly over their committed corpora, and a third time for the transport,
# FTP client and engine tests under ThreadSanitizer; last, the Windows build is cross-built and
# tested under Wine (scripts/test-windows.sh). Ends non-zero when anything fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

"$root/scripts/check-format.sh"

jobs=$(nproc)
export CTEST_OUTPUT_ON_FAILURE=1

# Runs ctest with the given arguments. Every tool and server a test needs is installed above, so
# a test that skips itself (a server that would not start, a mount the machine refused) fails the
# run here instead of passing unseen. ATUALIZA_ALLOW_SKIPS=1 lets a developer's machine that
# lacks such a right (mounting a file system, say) run the rest.
run_ctest() {
  local log
  log=$(mktemp)
  local status=0
  ctest "$@" 2>&1 | tee "$log" || status=$?
  local skipped
  skipped=$(grep -E '\(Skipped\)$' "$log" || true)
  rm -f "$log"
  [ "$status" -eq 0 ] || return "$status"
  if [ -n "$skipped" ] && [ "${ATUALIZA_ALLOW_SKIPS:-0}" != 1 ]; then
    echo "test.sh: these tests skipped themselves, which counts as a failure here:" >&2
    echo "$skipped" >&2
    return 1
  fi
}

echo "== normal build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATUALIZA_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
run_ctest --test-dir build -j "$jobs" --timeout 600

echo "== sanitizer build =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DATUALIZA_WERROR=ON \
  -DATUALIZA_SANITIZE=ON -DATUALIZA_FUZZ=ON -DATUALIZA_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_ctest --test-dir build-asan -j "$jobs" --timeout 600
echo "== thread sanitizer build (transport, FTP client, engine) =="
# The transport and the FTP client are the code that other threads call into (an abort from the
# interface, the connect thread), and the engine writes large entries on a second thread: their
# own tests run once more under ThreadSanitizer. Only those test programs are built, and ctest
# runs only their tests (labels net, ftp and engine).
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATUALIZA_WERROR=ON \
  -DATUALIZA_TSAN=ON -DATUALIZA_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-tsan -j "$jobs" --target atualiza_net_tests ftp_tests engine_tests \
  engine_inflate_tests engine_contract_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_ctest --test-dir build-tsan -j "$jobs" --timeout 600 -L '^(net|ftp|engine)$'
echo "== Windows build under Wine =="
# Every layer and both programs cross-built with MinGW-w64 and tested under wine64.
"$root/scripts/test-windows.sh"
echo "== all tests passed =="
