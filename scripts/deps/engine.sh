#!/usr/bin/env bash
# zlib for the extraction engine. The engine links zlib into its shared images, which needs
# position-independent objects, and Debian's libz.a (64-bit and 32-bit alike) is not built that
# way. So this fetches the Debian source package of zlib with apt's own client, using a private
# sources list and package-list folder (the system's apt configuration is not touched), unpacks
# it with dpkg-source (Debian's patches applied) into $dest, and the engine's build compiles
# zlib's inflate code from there for each image. apt checks the files against the signed Sources
# index. The version of the installed zlib1g-dev is preferred; when the archive no longer serves
# that one, the newest version it does serve is taken.
# Idempotent: with a version already unpacked it changes nothing and needs no network.
set -euo pipefail

dest=${ATUALIZA_ZLIB_SOURCE_DIR:-/opt/atualiza-zlib-source}
if [ -f "$dest/.version" ] && [ -f "$dest/inflate.c" ] && [ -f "$dest/zlib.h" ]; then
  exit 0
fi

. /etc/os-release
codename=${VERSION_CODENAME:-bookworm}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$work/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename main
deb-src [signed-by=$keyring] http://deb.debian.org/debian $codename-updates main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security $codename-security main
LIST
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=/dev/null"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root")
# A suite that the mirror lacks must not stop us while another one has the package.
apt-get "${apt_opts[@]}" -qq update || true

wanted=$(dpkg-query -W -f='${source:Version}' zlib1g-dev 2>/dev/null || true)
mapfile -t offered < <(apt-cache "${apt_opts[@]}" showsrc zlib 2>/dev/null |
  awk '/^Version:/ {print $2}' | sort -u | sort -r -V)
candidates=()
[ -n "$wanted" ] && candidates+=("$wanted")
candidates+=("${offered[@]}")

fetched=
mkdir -p "$work/src"
for version in "${candidates[@]}"; do
  if (cd "$work/src" && apt-get "${apt_opts[@]}" -qq source --download-only "zlib=$version" \
      >/dev/null 2>&1); then
    fetched=$version
    break
  fi
done
if [ -z "$fetched" ]; then
  echo "engine.sh: could not fetch zlib's Debian source package" >&2
  exit 1
fi

dsc=$(ls "$work"/src/zlib_*.dsc | head -n 1)
dpkg-source --no-check -x "$dsc" "$work/unpacked" >/dev/null
echo "$fetched" >"$work/unpacked/.version"
rm -rf "$dest.new"
mkdir -p "$(dirname "$dest")"
cp -a "$work/unpacked" "$dest.new"
rm -rf "$dest"
mv "$dest.new" "$dest"
echo "engine.sh: zlib $fetched source unpacked in $dest"
