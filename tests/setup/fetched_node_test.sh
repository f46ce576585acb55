#!/usr/bin/env bash
# Set-up on a machine whose Node.js is too old for the page's tools (Debian 12's own is
# 18): scripts/node-env fetches the pinned Node.js and npm from the npm registry, and the
# page installs, builds and passes a test with them.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# A Node.js 18 in front of the machine's: it says it is 18 and otherwise runs the real one,
# so the npm at hand still works, as Debian's npm does on its Node.js 18.
real_node="$(command -v node)"
mkdir -p "$work/old/bin"
cat >"$work/old/bin/node" <<STUB
#!/bin/sh
[ "\$1" = --version ] && { echo v18.20.4; exit 0; }
exec "$real_node" "\$@"
STUB
chmod 0755 "$work/old/bin/node"
export PATH="$work/old/bin:$PATH"
export KESTRUNE_TOOLS_DIR="$work/tools"

source "$root/scripts/node-env"
if kestrune_use_node 2>"$work/message"; then
  echo "FAIL: an old Node.js was accepted without set-up" >&2
  exit 1
fi
grep -q "needs Node.js ^20.19 or >= 22.12" "$work/message" || {
  echo "FAIL: the refusal does not name the version needed: $(cat "$work/message")" >&2
  exit 1
}

kestrune_use_node fetch
[ "$(node --version)" = "v$kestrune_node_pinned" ] || {
  echo "FAIL: node is $(node --version), not the fetched v$kestrune_node_pinned" >&2
  exit 1
}
[ "$(npm --version)" = "$kestrune_npm_pinned" ] || {
  echo "FAIL: npm is $(npm --version)" >&2
  exit 1
}

mkdir "$work/ui"
cp "$root/VERSION" "$work/VERSION"
(cd "$root/ui" && tar --exclude=./node_modules --exclude=./dist -cf - .) | (cd "$work/ui" && tar -xf -)
cd "$work/ui"
npm ci --no-audit --no-fund --silent
npm run build --silent >/dev/null
[ -f dist/index.html ] || {
  echo "FAIL: the page was not built" >&2
  exit 1
}
npx vitest run src/lib/formatSize.test.ts >/dev/null
echo "fetched Node.js $(node --version) built and tested the page"
