#!/usr/bin/env bash
# zlib for the extraction engine. The engine links zlib into its shared images, which needs
# position-independent objects, and Debian's libz.a (64-bit and 32-bit alike) is not built that
# way. So this fetches the Debian source package of zlib with apt's own client, using a private
# sources list and package-list folder (the system's apt configuration is not touched) whose
# deb-src entries are made from the machine's own deb entries: the same mirrors, suites,
# components and keyrings, so the fetch follows whatever mirror the machine uses. It unpacks
# it with dpkg-source (Debian's patches applied) into $dest, and the engine's build compiles
# zlib's CRC-32 from there for the 32-bit image. apt checks the files against the signed Sources
# index. The version of the installed zlib1g-dev is preferred; when the archive no longer serves
# that one, the newest version it does serve is taken.
# Idempotent: with a version already unpacked it changes nothing and needs no network.
set -euo pipefail

dest=${ATUALIZA_ZLIB_SOURCE_DIR:-/opt/atualiza-zlib-source}
if [ -f "$dest/.version" ] && [ -f "$dest/inflate.c" ] && [ -f "$dest/zlib.h" ]; then
  exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts"
# Every enabled binary-package entry of the machine, as a source-package entry: one-line entries
# ("deb [options] uri suite components") from sources.list and *.list files, deb822 stanzas from
# *.sources files (copied field for field with Types: deb-src).
python3 - "$work/sources.list" "$work/parts/machine.sources" <<'PY'
import glob, re, sys

one_line, stanzas = [], []
def read(path):
    try:
        with open(path, encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""

for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    for line in read(path).splitlines():
        line = line.split("#", 1)[0].strip()
        m = re.match(r"deb\s+(\[[^\]]*\]\s+)?(\S+)\s+(.+)", line)
        if m:
            options = (m.group(1) or "").strip()
            options = re.sub(r"\b(arch|architectures)=\S+?(?=\s|\])", "", options)
            options = "" if re.fullmatch(r"\[\s*\]", options) else options
            one_line.append(" ".join(x for x in ["deb-src", options, m.group(2), m.group(3)] if x))

for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", read(path)):
        fields, order = {}, []
        for line in stanza.splitlines():
            if line.startswith("#"):
                continue
            if line[:1] in (" ", "\t") and order:
                fields[order[-1]] += "\n" + line
            elif ":" in line:
                key, value = line.split(":", 1)
                order.append(key.strip())
                fields[key.strip()] = value.strip()
        types = fields.get("Types", "").split()
        if "deb" not in types or fields.get("Enabled", "yes").lower() == "no":
            continue
        fields["Types"] = "deb-src"
        fields.pop("Architectures", None)
        stanzas.append("\n".join(f"{k}: {fields[k]}" for k in order if k in fields))

if not one_line and not stanzas:
    sys.exit("engine.sh: this machine's apt sources name no deb entry to fetch sources from")
with open(sys.argv[1], "w") as f:
    f.write("".join(e + "\n" for e in one_line))
with open(sys.argv[2], "w") as f:
    f.write("\n\n".join(stanzas) + ("\n" if stanzas else ""))
PY
apt_opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "APT::Sandbox::User=root")
# A suite that a mirror lacks (or a third-party source without source packages) must not stop
# us while another one has the package.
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
