#!/usr/bin/env bash
# Cross-builds the two Windows programs ready to ship, on Debian with MinGW-w64: atualiza.exe (the
# window program) and atualiza-cli.exe, each one file with its C and C++ runtimes linked in and both
# engine DLLs (ZipEng64.dll, ZipEng190.dll) in its resources, written beside it on first use.
#
#   scripts/build-windows.sh [OUTPUT_FOLDER]    # default: dist/windows
#
# A release build in build-win64-release (ATUALIZA_WIN64_RELEASE_DIR names another folder); the
# programs are copied to the output folder without their symbol tables, and what each imports is
# listed: system DLLs only.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
build=${ATUALIZA_WIN64_RELEASE_DIR:-build-win64-release}
out=${1:-dist/windows}

"$root/scripts/install-deps.sh"

echo "== release build for Windows (x86-64, MinGW-w64) in $build =="
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DATUALIZA_WERROR=ON \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchains/mingw-w64-x86_64.cmake" >/dev/null
cmake --build "$build" -j "$(nproc)" --target atualiza atualiza-cli

mkdir -p "$out"
for program in atualiza atualiza-cli; do
  x86_64-w64-mingw32-strip -o "$out/$program.exe" "$build/bin/$program.exe"
done

echo "== $out =="
for program in atualiza atualiza-cli; do
  file=$out/$program.exe
  format=$(x86_64-w64-mingw32-objdump -f "$file" | sed -n 's/.*file format //p')
  [ "$format" = pei-x86-64 ] || { echo "build-windows: $file is $format, not pei-x86-64" >&2; exit 1; }
  imports=$(x86_64-w64-mingw32-objdump -p "$file" | sed -n 's/^\s*DLL Name: //p' | sort -u |
    tr '\n' ' ')
  printf '%-18s %9d bytes  imports: %s\n' "$program.exe" "$(stat -c %s "$file")" "$imports"
done
