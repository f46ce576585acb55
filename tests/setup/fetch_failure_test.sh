#!/usr/bin/env bash
# Set-up that cannot reach the npm registry says why in npm's own words (here: the
# connection to a registry nobody serves is refused) and what to do, and fails.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export KESTRUNE_TOOLS_DIR="$work/tools" KESTRUNE_NODE=fetched
export npm_config_registry="http://127.0.0.1:9/" npm_config_fetch_retries=0
export npm_config_cache="$work/npm-cache" npm_config_noproxy="127.0.0.1"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY npm_config_proxy npm_config_https_proxy

source "$root/scripts/node-env"
if kestrune_use_node fetch 2>"$work/message"; then
  echo "FAIL: set-up reported a Node.js fetched from a registry nobody serves" >&2
  exit 1
fi
failed=0
for text in "could not fetch Node.js $kestrune_node_pinned" "ECONNREFUSED" \
            "install Node.js $kestrune_node_needed" "scripts/setup"; do
  grep -qF -- "$text" "$work/message" || {
    echo "FAIL: the message does not say \"$text\"" >&2
    failed=1
  }
done
[ "$failed" -eq 0 ] || { echo "it said:" >&2; cat "$work/message" >&2; exit 1; }
echo "a failed fetch shows npm's reason and what to do"
