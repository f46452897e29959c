#!/bin/sh
# Valgrind memcheck of whole runs of the program on projects from the sample-project writer:
# the demo project converted completely, a conversion over the year end of a project that
# stores all 365 days, and a run that ends on a FATAL report (an RZ1 file cut short). Each must
# show no memory error and leak nothing (definite or indirect); the complete runs must end with
# status 0 and the "Final" line with a net of 0, the cut one with status 1.
# Usage: memcheck.sh VALGRIND TESSAVO MAKE_SAMPLE WORK_DIR
set -eu
[ $# -eq 4 ] || { echo "usage: $0 VALGRIND TESSAVO MAKE_SAMPLE WORK_DIR" >&2; exit 2; }
valgrind=$1 tessavo=$2 make_sample=$3 work=$4
rm -rf "$work"
mkdir -p "$work"
cd "$work"
cp "$tessavo" ./tessavo # the run log lands beside the program: keep it in this directory

# memcheck NAME EXPECTED-STATUS ANSWERS: one run under valgrind; 86 marks a valgrind finding.
memcheck() {
  printf '%b' "$3" >"$1.answers"
  set +e
  "$valgrind" --error-exitcode=86 --leak-check=full --errors-for-leak-kinds=definite,indirect \
    --show-leak-kinds=definite,indirect --track-fds=no -q --log-file="$1.valgrind" \
    ./tessavo "$1" <"$1.answers" >"$1.out" 2>"$1.err"
  status=$?
  set -e
  if [ -s "$1.valgrind" ] || [ "$status" -eq 86 ]; then
    echo "memcheck: $1: valgrind reports:"; cat "$1.valgrind"; exit 1
  fi
  if [ "$status" -ne "$2" ]; then
    echo "memcheck: $1: exit status $status, expected $2"; cat "$1.err"; exit 1
  fi
  if [ "$2" -eq 0 ] && ! grep -q '^Final: .* 0 net$' tessavo.log; then
    echo "memcheck: $1: no Final line with a net of 0"; cat tessavo.log; exit 1
  fi
  if [ "$2" -ne 0 ] && ! grep -q 'FATAL ' "$1.err"; then
    echo "memcheck: $1: ended with status $status without a FATAL report"; cat "$1.err"; exit 1
  fi
  echo "memcheck: $1: status $status, no error, nothing leaked"
}

"$make_sample" -q demo
memcheck demo 0 '\n\n1,3\n1-3,5\n2\n\n'
[ -s demo-ctm0.z1d ] && [ -s demo-ctm2.z1d ] || { echo "memcheck: demo: Z1D files missing"; exit 1; }

"$make_sample" -q --all-year --step 43200 --contaminants 2 --zones 3,1 year
memcheck year 0 'Dec30\nJan02\n\n\n1\n\n'

"$make_sample" -q --truncate 30000 cut
memcheck cut 1 '\n\n\n\n3\n\n'
grep -q 'Unexpected end of RZ1 file' cut.err || { echo "memcheck: cut: wrong report"; exit 1; }
echo "memcheck: 3 runs, no error, nothing leaked"
