#!/bin/sh
# Makes the real-archive fixtures of the archive tests in folder $1 with the archivers people
# use: Info-ZIP zip, 7z, bsdtar and Python's zipfile. For each archive X it writes X.unzip (the
# names `unzip -Z1` lists), X.input (the files the archiver was given) and a line in MANIFEST:
# "archive expected-error-code". Every extraction fixture X listed in EXTRACT gets unzipped/X/:
# what `unzip -o -j` makes of it (a split archive joined first), which the extraction tests
# compare the engine's output with on every platform.
set -eu
out=$1
python=${PYTHON:-/usr/bin/python3}
here=$(cd "$(dirname "$0")" && pwd)
export LC_ALL=C.UTF-8

rm -rf "$out"
# Info-ZIP on Unix stores non-ASCII names without marking their encoding (read as Windows-1252,
# like any unmarked name from a non-DOS host), so its tree is plain ASCII; the archivers that
# mark UTF-8 names get a tree with accented names too.
mkdir -p "$out/tree"
cd "$out/tree"
mkdir -p bin/lib docs
printf 'read me\n' > readme.txt
head -c 5000 /dev/zero | tr '\0' 'x' > bin/app.exe
printf 'helper' > bin/lib/helper.dll
printf 'manual' > "docs/manual with spaces.txt"
find . -type f | sed 's|^\./||' | LC_ALL=C sort > ../tree.files
cd "$out"
cp -r tree tree_utf8
mkdir -p "tree_utf8/Ação"
printf 'indice' > "tree_utf8/Ação/índice.txt"
(cd tree_utf8 && find . -type f | sed 's|^\./||' | LC_ALL=C sort > ../tree_utf8.files)

record() {  # archive error-code input-list
  # unzip ends with status 1 after a warning (such as bytes before the archive).
  status=0
  LC_ALL=C.UTF-8 unzip -Z1 "$1" > "$1.unzip" 2>/dev/null || status=$?
  [ "$status" -le 1 ] || { echo "unzip -Z1 $1 failed with status $status" >&2; exit 1; }
  [ "$3" = "$1.input" ] || cp "$3" "$1.input"
  echo "$1 $2" >> MANIFEST
}

: > MANIFEST
(cd tree && zip -q -0 -r ../zip_stored.zip .) && record zip_stored.zip 0 tree.files
(cd tree && zip -q -9 -r ../zip_deflated.zip .) && record zip_deflated.zip 0 tree.files
(cd tree && zip -q -r -fz ../zip64_fz.zip .) && record zip64_fz.zip 0 tree.files
(cd tree && zip -q -r - . | cat > ../zip_stream.zip) && record zip_stream.zip 0 tree.files
(cd tree && zip -q -r ../zip_comments.zip . &&
  printf 'first comment\nsecond\nthird\nfourth\nfifth\n' | zip -q -c ../zip_comments.zip readme.txt bin/app.exe >/dev/null &&
  printf 'Package comment line\n' | zip -q -z ../zip_comments.zip) && record zip_comments.zip 0 tree.files

# Self-extracting archives: an executable stub in front, offsets adjusted with zip -A, and the
# same stub merely prepended (the directory is then found from the end record's sizes).
{ printf 'MZ'; head -c 4094 /dev/zero; } > stub.bin
cat stub.bin zip_deflated.zip > sfx_adjusted.zip && zip -q -A sfx_adjusted.zip
record sfx_adjusted.zip 0 tree.files
cat stub.bin zip_deflated.zip > sfx_prepended.zip && record sfx_prepended.zip 20 tree.files

(cd tree_utf8 && 7z a -tzip -mcu=on -bd -bso0 -bsp0 ../p7zip.zip . >/dev/null) && record p7zip.zip 0 tree_utf8.files
(cd tree_utf8 && bsdtar --format zip -cf ../bsdtar.zip readme.txt bin docs Ação) && record bsdtar.zip 0 tree_utf8.files
# Info-ZIP with an unmarked UTF-8 name, for the test of that reading.
(cd tree_utf8 && zip -q ../infozip_unmarked.zip "Ação/índice.txt")

"$python" "$here/make_fixtures.py" "$out"
record py_zip64.zip 0 py_zip64.zip.input
record py_utf8.zip 0 py_utf8.zip.input
record py_many.zip 0 py_many.zip.input

# Extraction fixtures, listed in EXTRACT as "archive password" ("-" for none): every archive
# above but the 70000 empty entries, and more shapes of what the archivers write.
(cd tree_utf8 && 7z a -tzip -mm=Copy -mcu=on -bd -bso0 -bsp0 ../p7zip_stored.zip . >/dev/null)
(cd tree_utf8 && bsdtar --format zip --options zip:compression=store -cf ../bsdtar_stored.zip readme.txt bin docs Ação)
(cd tree && zip -q -r -P 'segredo 1' ../zip_encrypted.zip .)
# A split archive: the parts split.z01, split.z02, ... and split.zip, in a folder of its own.
mkdir -p split_tree split
"$python" -c 'import random, sys
r = random.Random(7)
for i in range(3):
    open("split_tree/noise%d.bin" % i, "wb").write(bytes(r.randrange(256) for _ in range(70000)))
open("split_tree/words.txt", "w").write("palavra " * 30000)'
(cd split_tree && zip -q -s 64k -r ../split/split.zip .)
# A split archive of 1200 small files whose central directory (about 100 KiB) starts in its
# second part and runs on through the third into the last.
mkdir -p many_tree split_many
"$python" -c 'for i in range(1, 1201):
    open("many_tree/arquivo_%04d.txt" % i, "w").write("conteudo %d\n" % i)'
(cd many_tree && zip -q -s 64k ../split_many/many.zip ./*.txt)
{
  awk '$1 != "py_many.zip" { print $1, "-" }' MANIFEST
  printf '%s -\n' p7zip_stored.zip bsdtar_stored.zip py_small2000.zip py_large.zip py_stored.zip \
    py_stream.zip split/split.zip split_many/many.zip
  echo "zip_encrypted.zip segredo 1"
} > EXTRACT
while read -r archive password; do
  source=$archive
  if [ -e "${archive%.zip}.z01" ]; then
    source=joined.zip
    rm -f "$source"
    zip -q -s 0 "$archive" --out "$source"
  fi
  if [ "$password" = "-" ]; then set --; else set -- -P "$password"; fi
  # unzip ends with status 1 after a warning (such as bytes before the archive).
  mkdir -p "unzipped/$archive"
  status=0
  unzip -o -j -qq "$@" "$source" -d "unzipped/$archive" 2>/dev/null || status=$?
  [ "$status" -le 1 ] || { echo "unzip $archive failed with status $status" >&2; exit 1; }
  [ "$source" = "$archive" ] || rm -f "$source"
done < EXTRACT
touch stamp
