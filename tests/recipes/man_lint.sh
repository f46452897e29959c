#!/usr/bin/env bash
# Runs a manual page checker and fails on any message it writes, not only on its exit status.
# Usage: man_lint.sh CHECKER [ARGUMENT...]   (the page is among the arguments)
set -uo pipefail
output=$("$@" 2>&1)
status=$?
if [ $status -ne 0 ] || [ -n "$output" ]; then
  printf 'FAIL: %s (exit status %d)\n%s\n' "$*" "$status" "$output" >&2
  exit 1
fi
echo "no messages from: $*"
