#!/usr/bin/env bash
# The benchmark programs answer --help with their usage and exit 0, and refuse what they
# cannot use with a message and a failing status, never an abort.
set -uo pipefail
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failed=0
# expect <status> <text the output holds> <program> <arguments...>
expect() {
  local status="$1" text="$2"
  shift 2
  "$@" >"$work/out" 2>&1
  local got=$?
  if [ "$got" -ne "$status" ] || ! grep -qF -- "$text" "$work/out"; then
    echo "FAIL: $(basename "$1") ${*:2}: status $got (expected $status), said: $(cat "$work/out")" >&2
    failed=1
  fi
}
gen_tree="$1"
sizes="$2"
expect 0 "usage: " "$gen_tree" --help
expect 0 "usage: " "$sizes" --help
expect 0 "usage: " "$sizes" -h
expect 2 "usage: " "$sizes"
expect 2 "usage: " "$sizes" --runs
expect 2 "usage: " "$sizes" "$work" --runs
expect 2 "usage: " "$sizes" "$work" --fast
expect 1 "$work/absent holds no generated tree" "$sizes" "$work/absent"
expect 1 "$work holds no generated tree" "$sizes" "$work"
exit "$failed"
