#!/usr/bin/env bash
# The asset embedding tool leaves its output untouched when the table it would write is
# the one already there, so that building the page again with the same result compiles
# and links nothing; a changed page rewrites the table.
set -euo pipefail
tool="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/page/assets"
printf '<!doctype html>' >"$work/page/index.html"
printf 'console.log(1)' >"$work/page/assets/app.js"

"$tool" "$work/page" "$work/table.cc" kestrune::app embedded_assets
first="$(stat -c %y "$work/table.cc")"
# The page built again: the same bytes in new files.
rm -rf "$work/page/assets"
mkdir -p "$work/page/assets"
printf 'console.log(1)' >"$work/page/assets/app.js"
"$tool" "$work/page" "$work/table.cc" kestrune::app embedded_assets
[ "$(stat -c %y "$work/table.cc")" = "$first" ] || {
  echo "FAIL: the same page rewrote the table ($first, then $(stat -c %y "$work/table.cc"))" >&2
  exit 1
}

printf 'console.log(2)' >"$work/page/assets/app.js"
before="$(cat "$work/table.cc")"
"$tool" "$work/page" "$work/table.cc" kestrune::app embedded_assets
[ "$(cat "$work/table.cc")" != "$before" ] || {
  echo "FAIL: a changed page left the table as it was" >&2
  exit 1
}
[ ! -e "$work/table.cc.tmp" ] || {
  echo "FAIL: the temporary table was left behind" >&2
  exit 1
}
echo "the same page keeps the table; a changed page rewrites it"
