#!/usr/bin/env bash
# Cross-builds the Windows build with MinGW-w64 (build-win64, or ATUALIZA_WIN64_BUILD_DIR) and runs
# its tests under wine64 through ctest, in a Wine prefix made afresh inside the build folder on
# every run (the window layer's tests start a virtual display and a prefix of their own).
# The 64-bit configure also builds the 32-bit engine DLL, ZipEng190.dll, in a nested build of the
# engine alone; it is checked from its headers, as no 32-bit Wine is installed to run it. The FTP
# client's tests against real servers run the Windows client under Wine against vsftpd,
# pure-ftpd and proftpd on 127.0.0.1, which a Linux helper built alongside
# (atualiza-ftp-server-agent) starts and stops for them; vsftpd and pure-ftpd need root, as on
# Linux. Last, one whole update run of the window program atualiza.exe under Wine on a virtual
# display, its button pressed by the script (scripts/demo.sh --windows). Ends non-zero when
# anything fails or skips (ATUALIZA_ALLOW_SKIPS=1 lets skips pass, as in test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

build=${ATUALIZA_WIN64_BUILD_DIR:-build-win64}
jobs=$(nproc)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

echo "== Windows build (x86-64, MinGW-w64) =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATUALIZA_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build "$build" -j "$jobs"

echo "== the 32-bit engine DLL (built with the i686 tool chain by the configure above) =="
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$build/engine32/engine/ZipEng190.dll" -DMAGIC=PE32 \
  -P "$root/tests/engine/windows/check_dll.cmake"

echo "== tests under Wine =="
# A prefix of the run's own, so nothing of an earlier run (or of the user's ~/.wine) counts.
# The .NET and HTML runtimes are not wanted (their installers would ask), nor Wine's debug lines.
case $build in
  /*) export WINEPREFIX="$build/wineprefix" ;;
  *) export WINEPREFIX="$root/$build/wineprefix" ;;
esac
export WINEARCH=win64
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEDEBUG=-all
rm -rf "$WINEPREFIX"
# The prefix's own server ends with the run, whatever its outcome.
trap '"$wineserver" -k 2>/dev/null || true' EXIT
started=$(date +%s)
"$wine" wineboot -i >/dev/null 2>&1
echo "test-windows: Wine prefix ready in $(($(date +%s) - started)) s"

log=$(mktemp)
status=0
CTEST_OUTPUT_ON_FAILURE=1 ctest --test-dir "$build" -j "$jobs" --timeout 300 2>&1 | tee "$log" || status=$?
skipped=$(grep -E '\(Skipped\)$' "$log" || true)
rm -f "$log"
[ "$status" -eq 0 ] || exit "$status"
if [ -n "$skipped" ] && [ "${ATUALIZA_ALLOW_SKIPS:-0}" != 1 ]; then
  echo "test-windows.sh: these tests skipped themselves, which counts as a failure here:" >&2
  echo "$skipped" >&2
  exit 1
fi

echo "== an update run of atualiza.exe under Wine (scripts/demo.sh --windows) =="
# The Wine prefix above ends first; the run makes one of its own on its display.
"$wineserver" -k 2>/dev/null || true
ATUALIZA_DEMO_HEADLESS=1 ATUALIZA_WIN64_BUILD_DIR="$build" ATUALIZA_DEMO_DIR="$build/demo" \
  "$root/scripts/demo.sh" --windows
