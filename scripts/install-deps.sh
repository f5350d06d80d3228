#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Idempotent: it asks dpkg what is
# missing first and only then calls apt-get (through sudo when not root), so a second run needs
# no rights. Each subsystem lists its packages in scripts/deps/<name>.txt (one per line, '#'
# comments); a scripts/deps/<name>.sh beside it, when present, runs afterwards for set-up that is
# not a plain package (it must be idempotent too).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

packages=()
for list in "$here"/deps/*.txt; do
  [ -e "$list" ] || continue
  while read -r line; do
    line=${line%%#*}
    for p in $line; do packages+=("$p"); done
  done <"$list"
done

missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = installed ] || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo[@]}" apt-get update -qq
  "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

for extra in "$here"/deps/*.sh; do
  [ -e "$extra" ] || continue
  bash "$extra"
done
