#!/usr/bin/env bash
# scripts/page-build builds the page again only when something it is made from changed
# (its files, the installed packages, VERSION), or when ui/dist is gone, and builds again
# after a failed build. A stand-in npm counts the builds.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/bin" "$work/tree/ui/src" "$work/tree/ui/node_modules"
cat >"$work/bin/npm" <<STUB
#!/bin/sh
[ "\$1 \$2" = "run build" ] || exit 2
echo built >>"$work/builds"
[ -z "\${FAIL_BUILD:-}" ] || exit 1
rm -rf dist && mkdir dist && echo '<!doctype html>' >dist/index.html
STUB
chmod 0755 "$work/bin/npm"
export PATH="$work/bin:$PATH"
ui="$work/tree/ui"
echo 0.1.0 >"$work/tree/VERSION"
echo '{}' >"$ui/package.json"
echo 'export {}' >"$ui/src/main.ts"
echo '{"lockfileVersion": 3}' >"$ui/node_modules/.package-lock.json"

failed=0
# expect <builds so far> <what was done before this run>
expect() {
  local count
  bash "$root/scripts/page-build" "$ui" >/dev/null
  count="$(wc -l <"$work/builds")"
  if [ "$count" -ne "$1" ]; then
    echo "FAIL: $2: $count builds, expected $1" >&2
    failed=1
  fi
}
expect 1 "first build"
expect 1 "nothing changed"
echo 'export const a = 1' >"$ui/src/main.ts"
expect 2 "a source changed"
expect 2 "nothing changed after a source change"
touch "$ui/src/main.ts"
expect 2 "a source touched, not changed"
echo 'export {}' >"$ui/src/extra.ts"
expect 3 "a source added"
echo '{"lockfileVersion": 3, "packages": {}}' >"$ui/node_modules/.package-lock.json"
expect 4 "the installed packages changed"
echo 0.2.0 >"$work/tree/VERSION"
expect 5 "VERSION changed"
rm -rf "$ui/dist"
expect 6 "ui/dist removed"
echo 'export const b = 2' >"$ui/src/main.ts"
if FAIL_BUILD=1 bash "$root/scripts/page-build" "$ui" >/dev/null 2>&1; then
  echo "FAIL: a failed build was reported as done" >&2
  failed=1
fi
expect 8 "the build before failed"
expect 8 "nothing changed after a good build"
[ "$failed" -eq 0 ] || exit 1
echo "the page is built again only when its inputs changed"
