#!/usr/bin/env bash
# Extraction speed of `atualiza-cli extract` (the archive component driving the engine with the
# updater's options 0x424) against unzip -o -q and bsdtar -xf, side by side, into empty folders,
# median of RUNS runs each; the engine alone (driven by zipeng_run, which also reports its peak
# heap) is shown beside them:
#   (a) one 512 MiB deflated entry of text-like data (about 3:1)
#   (b) 2000 entries of 10-100 KiB
#   (c) one 512 MiB stored entry
# Prints every figure, the ratios and the engine's peak heap. The data are made in /tmp and
# removed afterwards.
#
# Usage: engine_bench.sh ATUALIZA_CLI DRIVER ENGINE_IMAGE [RUNS]
set -euo pipefail
cli=$1
driver=$2
engine=$3
runs=${4:-5}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d /tmp/engine-bench.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "making the archives in $work ..."
mkdir -p "$work/a" "$work/b" "$work/c"
python3 "$here/make_text.py" "$work/a/texto.txt" $((512 << 20))
(cd "$work/a" && zip -q "$work/a.zip" texto.txt)
python3 "$here/make_text.py" --many "$work/b" 2000 3
(cd "$work/b" && zip -q "$work/b.zip" ./*.txt)
head -c $((512 << 20)) /dev/urandom >"$work/c/dados.bin"
(cd "$work/c" && zip -q -0 "$work/c.zip" dados.bin)
rm -rf "$work/a" "$work/b" "$work/c"
ls -l "$work"/*.zip

heap_log="$work/heap"
: >"$heap_log"
# Runs one extraction into an empty folder and prints its wall time in seconds.
timed() {
  local tool=$1 archive=$2 out="$work/out"
  rm -rf "$out"
  mkdir "$out"
  sync
  local start end
  start=$(date +%s.%N)
  case $tool in
    cli)
      local report
      report=$("$cli" extract "$archive" "$out")
      grep -q '^processed [1-9]' <<<"$report" || { echo "atualiza-cli failed: $report" >&2; exit 1; }
      ;;
    engine)
      local report
      report=$("$driver" "$engine" "$archive" "$out" --quiet)
      grep -q '^result [1-9]' <<<"$report" || { echo "engine failed: $report" >&2; exit 1; }
      awk '/^peak_heap/ {print $2}' <<<"$report" >>"$heap_log"
      ;;
    unzip) unzip -o -q "$archive" -d "$out" ;;
    bsdtar) bsdtar -xf "$archive" -C "$out" ;;
  esac
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

# atualiza-cli writes the engine images it carries beside itself on its first extraction and never
# replaces an image already there, which may be one of an earlier build: a copy of the program in
# the work folder runs the images this build carries. That first extraction stays out of the
# timings.
mkdir -p "$work/bin" "$work/out"
cp "$cli" "$work/bin/atualiza-cli"
cli="$work/bin/atualiza-cli"
"$cli" extract "$work/b.zip" "$work/out" >/dev/null
cmp -s "$work/bin/ZipEng64.so" "$engine" ||
  { echo "atualiza-cli carries another engine image than $engine" >&2; exit 1; }
declare -A result
for case in a b c; do
  for tool in cli engine unzip bsdtar; do
    times=()
    for ((i = 0; i < runs; i++)); do times+=("$(timed "$tool" "$work/$case.zip")"); done
    result[$case,$tool]=$(printf '%s\n' "${times[@]}" | median)
    printf '%s %-7s runs: %s -> median %.3f s\n' "$case" "$tool" \
      "$(printf '%.3f ' "${times[@]}")" "${result[$case,$tool]}"
  done
done
rm -rf "$work/out"
echo
echo "case                      atualiza-cli   engine    unzip   bsdtar  cli/bsdtar  cli/unzip  target"
declare -A names targets
names=([a]="(a) 512 MiB deflated" [b]="(b) 2000 x 10-100 KiB" [c]="(c) 512 MiB stored")
targets=([a]=0.35 [b]=1.00 [c]=1.00)
status=0
for case in a b c; do
  c=${result[$case,cli]} e=${result[$case,engine]} u=${result[$case,unzip]}
  t=${result[$case,bsdtar]}
  rb=$(echo "$c / $t" | bc -l)
  ru=$(echo "$c / $u" | bc -l)
  ok=$(echo "$rb <= ${targets[$case]}" | bc -l)
  [ "$ok" = 1 ] || status=1
  printf '%-24s %9.3f s %7.3f s %7.3f s %7.3f s %10.2f %10.2f  <= %s %s\n' "${names[$case]}" \
    "$c" "$e" "$u" "$t" "$rb" "$ru" "${targets[$case]}" \
    "$([ "$ok" = 1 ] && echo met || echo MISSED)"
done
peak_heap=$(sort -n "$heap_log" | tail -n 1)
echo "engine peak heap: $((${peak_heap:-0} / 1024)) KiB (limit 65536 KiB)"
[ "$peak_heap" -lt $((64 << 20)) ] || status=1
exit $status
