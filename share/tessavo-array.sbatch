#!/bin/bash
#SBATCH --job-name=tessavo
#SBATCH --ntasks=1
#SBATCH --cpus-per-task=1
#SBATCH --output=/dev/null
#
# Converts many projects as one Slurm job array: task i converts the project of line i of LIST.
#
#   sbatch --array=1-N tessavo-array.sbatch LIST
#
# Each line of LIST is a project path and the path of its answer file, separated by a blank;
# a relative path is taken from the directory sbatch ran in. For the project data/run7 the
# task first checks the answers against the project (`tessavo-answers check`): answers that do
# not fit end the task at once with the check's status, its lines and verdict in data/run7.out,
# before any Z1D file is created or changed. Otherwise it starts `tessavo run7` in data/ with
# standard input from the answer file, writes the console text (both streams) into
# data/run7.out and the run log into data/run7.tessavo.log, and ends with the program's exit
# status, so that `sacct` and `scontrol show job` tell which tasks failed. A task that cannot
# start its run (no such line, a blank line, no LIST, no tessavo or tessavo-answers on the
# PATH) ends with status 2 and says why on standard error; as the job's output
# goes to /dev/null by default, it then writes that message into
# tessavo-array-JOBID_TASK.err in the submit directory instead.
#
# The options above are defaults: those on the sbatch command line take precedence.

set -u

task=${SLURM_ARRAY_TASK_ID:-}
job=${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-0}}
submit_dir=${SLURM_SUBMIT_DIR:-$PWD}

complain() {
  local message="tessavo-array: task ${task:-?}: $*"
  if [ /proc/self/fd/2 -ef /dev/null ] && [ -n "$task" ]; then
    echo "$message" >>"$submit_dir/tessavo-array-${job}_${task}.err"
  else
    echo "$message" >&2
  fi
  exit 2
}

cd "$submit_dir" || complain "cannot enter the submit directory $submit_dir"
[ -n "$task" ] || complain "not an array task: submit with sbatch --array=1-N tessavo-array.sbatch LIST"
[[ $task =~ ^[0-9]+$ ]] && [ "$task" -ge 1 ] || complain "array index must be 1 or more (lines count from 1)"
[ $# -ge 1 ] || complain "no LIST given: sbatch --array=1-N tessavo-array.sbatch LIST"
list=$1
[ -f "$list" ] && [ -r "$list" ] || complain "cannot read LIST $list"

line=$(awk -v n="$task" 'NR == n { print; found = 1; exit } END { exit !found }' "$list") ||
  complain "$list has no line $task"
line=${line%$'\r'}   # a list written with CR LF line ends
read -r project answers extra <<<"$line"
[ -n "${project:-}" ] || complain "line $task of $list is blank"
[ -n "${answers:-}" ] || complain "line $task of $list has no answer file: '$line'"
[ -z "${extra:-}" ] || complain "line $task of $list has more than two fields (a path with a blank?): '$line'"
command -v tessavo >/dev/null || complain "tessavo is not on the PATH ($PATH)"
command -v tessavo-answers >/dev/null || complain "tessavo-answers is not on the PATH ($PATH)"

# The answers are opened from the submit directory, before the task moves to the project.
exec <"$answers" || complain "cannot read the answer file $answers (line $task of $list)"
dir=$(dirname -- "$project")
base=$(basename -- "$project")
[ -d "$dir" ] || complain "cannot enter the project directory $dir (line $task of $list)"
name=${base%.*}
[ -n "$name" ] || name=$base

# Answers written for another project are misread by the dialogue without a word: check them
# first, with the check's lines and verdict as the task's console text. The check creates and
# changes no file, so a task that fails here leaves the project's Z1D files as they were.
tessavo-answers check "$project" "$answers" >"$dir/$name.out" 2>&1 || exit $?

cd -- "$dir" || complain "cannot enter the project directory $dir (line $task of $list)"

# The program writes its run log beside its own path as started, with the extension replaced
# by ".log". Starting it under the per-task name ./NAME.tessavo.run gives every task its own
# log, ./NAME.tessavo.log beside the project, where tasks that share the installed program
# would otherwise write over one another's. `exec -a` sets that name without a file to link
# and leaves the task's exit status to the program. NAME is the base name without an
# extension, which the program ignores too (run7.rxr converts run7).
shopt -s execfail   # a failed start comes back here for its message
exec -a "./$name.tessavo.run" tessavo "$base" >"$name.out" 2>&1 ||
  complain "cannot start tessavo in $dir with its console text in $name.out"
