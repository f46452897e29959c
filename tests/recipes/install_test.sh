#!/usr/bin/env bash
# Installs a build into a fresh prefix and checks the installed tree: the programs run from it,
# the manual pages and the documents are those of the source tree, and man finds the pages under
# the prefix.
# Usage: install_test.sh CMAKE BUILD_DIR SOURCE_DIR
set -euo pipefail
cmake=$1 build=$2 source=$3
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tessavo-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

for f in bin/tessavo bin/tessavo-answers bin/tessavo-batch bin/tessavo-make-sample bin/tessavo-report; do
  [ -f "$prefix/$f" ] && [ -x "$prefix/$f" ] || fail "$f is not installed as an executable"
done
for name in tessavo tessavo-answers tessavo-batch tessavo-make-sample tessavo-report; do
  installed=share/man/man1/$name.1
  [ -f "$prefix/$installed" ] || fail "$installed is not installed"
  cmp -s "$prefix/$installed" "$source/man/$name.1" || fail "$installed differs from man/$name.1"
done
# The README, doc/recipes.md, doc/python.md and doc/report.md side by side in share/doc/tessavo,
# where every manual page says the recipes are.
for doc in README.md doc/recipes.md doc/python.md doc/report.md; do
  installed=share/doc/tessavo/$(basename "$doc")
  [ -f "$prefix/$installed" ] || fail "$installed is not installed"
  cmp -s "$prefix/$installed" "$source/$doc" || fail "$installed differs from $doc"
done
for name in tessavo tessavo-answers tessavo-batch tessavo-make-sample tessavo-report; do
  grep -q '/share/doc/tessavo/recipes\.md' "$prefix/share/man/man1/$name.1" ||
    fail "$name.1 does not point to share/doc/tessavo/recipes.md"
done
page=share/man/man1/tessavo.1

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
# The installed tessavo-answers makes the answers that the installed program takes.
(cd "$work" && "$prefix/bin/tessavo-answers" make demo --zones 4 --contaminants 2 >demo.ans &&
  "$prefix/bin/tessavo-answers" check demo demo.ans >/dev/null) ||
  fail "the installed tessavo-answers did not make and check answers for the sample project"
[ "$(cat "$work/demo.ans")" = $'Jan01\nJan03\n2\n4\n1' ] ||
  fail "unexpected answers from the installed tessavo-answers: $(od -c "$work/demo.ans" | head -3)"

# The installed tessavo-batch converts with the tessavo beside it: the project's run log is its
# own, and no log appears beside the installed programs.
rm -f "$prefix/bin/tessavo.log" "$work"/demo-ctm*.z1d
(cd "$work" && echo "demo demo.ans" >demo.list && "$prefix/bin/tessavo-batch" demo.list >demo.csv 2>/dev/null) ||
  fail "the installed tessavo-batch did not convert the sample project: $(cat "$work/demo.csv")"
grep -q '^1,demo,demo.ans,converted,,demo-ctm1.z1d,' "$work/demo.csv" ||
  fail "unexpected table from the installed tessavo-batch: $(cat "$work/demo.csv")"
[ "$(head -n 1 "$work/demo-ctm1.z1d")" = $'Date\tTime\tZone4-Cell1\t\r' ] ||
  fail "unexpected Z1D header from the installed tessavo-batch"
grep -q '^Program: \.\./demo\.tessavo\.run$' "$work/demo.tessavo.log" ||
  fail "the installed tessavo-batch's run has no log of its own"
[ ! -e "$prefix/bin/tessavo.log" ] || fail "a run of the installed tessavo-batch logged beside the program"
[ -f "$prefix/share/tessavo/tessavo-array.sbatch" ] || fail "the Slurm array script is not installed"

# The installed tessavo-report runs the installed module, whatever PYTHONPATH holds, from a link
# elsewhere too: the report of the converted sample project.
ln -s "$prefix/bin/tessavo-report" "$work/report-link"
(cd "$work" && env -u PYTHONPATH ./report-link -o demo-report demo 2>/dev/null) ||
  fail "the installed tessavo-report did not report the sample project"
grep -q '^1,demo,,read,,1/1 00:00:00,1/3 24:00:00,73,1 2 3,1 2 3 4 5,' "$work/demo-report/report.csv" ||
  fail "unexpected table from the installed tessavo-report: $(cat "$work/demo-report/report.csv")"
[ -s "$work/demo-report/0001-demo-c1.png" ] || fail "the installed tessavo-report drew no figure"

if command -v man >/dev/null; then
  found=$(man -M "$prefix/share/man" -w tessavo) || fail "man does not find the page under the prefix"
  [ "$found" = "$prefix/$page" ] || fail "man found $found"
  found=$(man -M "$prefix/share/man" -w tessavo-answers) || fail "man does not find tessavo-answers(1)"
  [ "$found" = "$prefix/share/man/man1/tessavo-answers.1" ] || fail "man found $found"
  found=$(man -M "$prefix/share/man" -w tessavo-batch) || fail "man does not find tessavo-batch(1)"
  [ "$found" = "$prefix/share/man/man1/tessavo-batch.1" ] || fail "man found $found"
  found=$(man -M "$prefix/share/man" -w tessavo-report) || fail "man does not find tessavo-report(1)"
  [ "$found" = "$prefix/share/man/man1/tessavo-report.1" ] || fail "man found $found"
fi
echo "installed tree in order: bin/tessavo, bin/tessavo-answers, bin/tessavo-batch," \
  "bin/tessavo-make-sample, bin/tessavo-report, their pages, share/doc/tessavo/README.md," \
  "recipes.md, python.md and report.md"
