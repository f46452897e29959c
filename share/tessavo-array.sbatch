#!/bin/bash
#SBATCH --job-name=tessavo
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=/dev/null
#
# Converts many projects as one Slurm job array: task i converts the project of line i of LIST
# with `tessavo-batch --line i`, which checks it first, converts it with the tessavo installed
# beside tessavo-batch and writes its row of the summary table into LIST.rows/i.json.
#
#   sbatch --wait --array=1-N tessavo-array.sbatch [OPTION...] LIST
#   tessavo-batch --merge --summary projects.csv LIST
#
# N is the number of lines of LIST (grep -c '' LIST: wc -l misses a last line without its line
# end); the task of a blank line or a comment converts nothing. A line of LIST is a project and
# its answer file (PROJECT.answers when none is given); relative paths are taken from the
# directory sbatch ran in. OPTIONs are those of tessavo-batch --line: --rows DIR for the row
# files, --only-failed SUMMARY to convert only the lines whose row in an earlier table is not
# converted. When the job has ended, `tessavo-batch --merge LIST` puts the rows together into
# the table, in the order of LIST.
#
# A project runs in NAME.tessavo-new beside it; its console text goes into NAME.out and its run
# log into NAME.tessavo.log beside it, and its new Z1D files replace the earlier ones only when
# its run ends with status 0. A task ends with the status of tessavo-batch: 0 converted, 1 not
# (refused, busy, failed, interrupted: its row says why), 2 a mistake in the command line or in
# LIST. A task whose project another batch or task holds changes nothing of it: its row is busy.
# As the job's output goes to /dev/null by default, a message of tessavo-batch or of this
# script then goes into tessavo-array-JOBID_TASK.err in the submit directory instead.
#
# The options above are defaults: those on the sbatch command line take precedence.

set -u

task=${SLURM_ARRAY_TASK_ID:-}
job=${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-0}}
submit_dir=${SLURM_SUBMIT_DIR:-$PWD}
errors="$submit_dir/tessavo-array-${job}_${task:-0}.err"
quiet_stderr=
[ /proc/self/fd/2 -ef /dev/null ] && quiet_stderr=1

complain() {
  local message="tessavo-array: task ${task:-?}: $*"
  if [ -n "$quiet_stderr" ] && [ -n "$task" ]; then
    echo "$message" >>"$errors"
  else
    echo "$message" >&2
  fi
  exit 2
}

cd "$submit_dir" || complain "cannot enter the submit directory $submit_dir"
[ -n "$task" ] || complain "not an array task: submit with sbatch --array=1-N tessavo-array.sbatch LIST"
[ $# -ge 1 ] || complain "no LIST given: sbatch --array=1-N tessavo-array.sbatch LIST"
command -v tessavo-batch >/dev/null || complain "tessavo-batch is not on the PATH ($PATH)"

if [ -z "$quiet_stderr" ]; then
  exec tessavo-batch --line "$task" "$@"
fi
# The messages of tessavo-batch, if any, into the task's .err file.
tessavo-batch --line "$task" "$@" 2>"$errors"
status=$?
[ -s "$errors" ] || rm -f "$errors"
exit $status
