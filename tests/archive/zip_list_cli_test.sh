#!/bin/sh
# atualiza-cli zip-list against unzip -Z1 on the real-archive fixtures: "entries N", then the
# names unzip lists (folder entries aside), then an error line only where the fixture expects one.
set -eu
cli=$1
fixtures=$2
failures=0
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

while read -r archive error; do
  status=0
  "$cli" zip-list "$fixtures/$archive" > "$tmp/out" || status=$?
  grep -v '/$' "$fixtures/$archive.unzip" > "$tmp/names" || true
  { echo "entries $(wc -l < "$tmp/names")"; cat "$tmp/names"; } > "$tmp/expected"
  if [ "$error" -ne 0 ]; then
    expected_status=1
    tail -n 1 "$tmp/out" | grep -q "^error $error " || { echo "FAIL $archive: no 'error $error' line"; failures=$((failures + 1)); }
    head -n -1 "$tmp/out" > "$tmp/listed"
  else
    expected_status=0
    cp "$tmp/out" "$tmp/listed"
  fi
  if [ "$status" -ne "$expected_status" ]; then
    echo "FAIL $archive: exit status $status, expected $expected_status"
    failures=$((failures + 1))
  fi
  if ! cmp -s "$tmp/listed" "$tmp/expected"; then
    echo "FAIL $archive: listing differs from unzip -Z1"
    diff "$tmp/expected" "$tmp/listed" | head -5
    failures=$((failures + 1))
  fi
done < "$fixtures/MANIFEST"

# A missing archive: no entries, the component's error, status 1.
status=0
"$cli" zip-list "$tmp/missing.zip" > "$tmp/out" || status=$?
printf 'entries 0\nerror 123 Input file does not exist\n' > "$tmp/expected"
if [ "$status" -ne 1 ] || ! cmp -s "$tmp/out" "$tmp/expected"; then
  echo "FAIL missing archive: status $status"; cat "$tmp/out"; failures=$((failures + 1))
fi

# Not an archive: error 127, and no message box text on the terminal (it runs unattended).
printf 'plain text' > "$tmp/text.zip"
status=0
"$cli" zip-list "$tmp/text.zip" > "$tmp/out" 2> "$tmp/err" || status=$?
printf 'entries 0\nerror 127 This archive is not a valid Zip archive\n' > "$tmp/expected"
if [ "$status" -ne 1 ] || ! cmp -s "$tmp/out" "$tmp/expected" || [ -s "$tmp/err" ]; then
  echo "FAIL text file: status $status"; cat "$tmp/out" "$tmp/err"; failures=$((failures + 1))
fi

if [ "$failures" -ne 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "zip-list matches unzip -Z1 on every fixture"
