#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks the installed tree: both programs run from
# it, the manual page is the one of the source tree, and man finds it under the prefix.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1 build=$2 source=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tessavo-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for f in bin/tessavo bin/tessavo-make-sample; do
  [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "$f is not installed as an executable"
done
page=share/man/man1/tessavo.1
[ -f "$prefix/$page" ] || fail "$page is not installed"
cmp -s "$prefix/$page" "$source/man/tessavo.1" || fail "$page differs from man/tessavo.1"

# The installed programs work from the prefix: the usage text (no run log is written for it),
# the sample writer's help, and a sample project converted by the installed program.
set +e
usage=$("$prefix/bin/tessavo" 2>&1 >/dev/null); status=$?
set -e
[ $status -eq 1 ] || fail "tessavo without an argument ended with status $status"
grep -q 'Syntax:  tessavo <project>' <<<"$usage" || fail "no usage text: $usage"
"$prefix/bin/tessavo-make-sample" --help | grep -q '^usage:' || fail "no help from tessavo-make-sample"
work="$prefix/work"
mkdir "$work"
(cd "$work" && "$prefix/bin/tessavo-make-sample" -q demo &&
  printf '\n\n2\n4\n1\n' | "$prefix/bin/tessavo" demo >/dev/null 2>&1) ||
  fail "the installed program did not convert the sample project"
[ "$(head -n 1 "$work/demo-ctm1.z1d")" = $'Date\tTime\tZone4-Cell1\t\r' ] ||
  fail "unexpected Z1D header: $(head -n 1 "$work/demo-ctm1.z1d" | od -c | head -3)"
[ -f "$prefix/bin/tessavo.log" ] || fail "no run log beside the installed program"

if command -v man >/dev/null; then
  found=$(man -M "$prefix/share/man" -w tessavo) || fail "man does not find the page under the prefix"
  [ "$found" = "$prefix/$page" ] || fail "man found $found"
fi
echo "installed tree in order: bin/tessavo, bin/tessavo-make-sample, $page"
