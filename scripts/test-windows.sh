#!/usr/bin/env bash
# Cross-builds what the Windows build holds so far (the platform layer, the transport and the
# extraction engine, with their tests) with MinGW-w64 (build-win64, or ATUALIZA_WIN64_BUILD_DIR)
# and runs the tests under wine64 through ctest, in a Wine prefix made afresh inside the build
# folder on every run.
# The 32-bit engine DLL is built too (build-win32, or ATUALIZA_WIN32_BUILD_DIR) and checked from
# its headers, as no 32-bit Wine is installed to run it. Ends non-zero when anything fails or
# skips.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

"$root/scripts/install-deps.sh"

build=${ATUALIZA_WIN64_BUILD_DIR:-build-win64}
build32=${ATUALIZA_WIN32_BUILD_DIR:-build-win32}
jobs=$(nproc)
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64

echo "== Windows build (x86-64, MinGW-w64) =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATUALIZA_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" \
  -DCMAKE_CROSSCOMPILING_EMULATOR="$wine" >/dev/null
cmake --build "$build" -j "$jobs"

echo "== Windows build (i686, MinGW-w64): the 32-bit engine DLL =="
cmake -S . -B "$build32" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DATUALIZA_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-i686.cmake" >/dev/null
cmake --build "$build32" -j "$jobs" --target atualiza_engine
cmake -DOBJDUMP=i686-w64-mingw32-objdump -DDLL="$build32/engine/ZipEng190.dll" -DMAGIC=PE32 \
  -P "$root/tests/engine/windows/check_dll.cmake"

echo "== tests under Wine =="
# A prefix of the run's own, so nothing of an earlier run (or of the user's ~/.wine) counts.
# The .NET and HTML runtimes are not wanted (their installers would ask), nor Wine's debug lines.
export WINEPREFIX="$root/$build/wineprefix"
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
if [ -n "$skipped" ]; then
  echo "test-windows.sh: these tests skipped themselves, which counts as a failure here:" >&2
  echo "$skipped" >&2
  exit 1
fi
