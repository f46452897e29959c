"""The Slurm recipe of doc/recipes.md for many projects, against a real single-node Slurm.

Starts, as root, a munged with a fresh key and a slurmctld and a slurmd for this host, all with
their sockets, ports, state, pid and log files in a temporary directory, and waits for the
node to become idle. Then it writes the xargs test's three projects and one whose answers were
written for a project with date questions, makes the list with the recipe's command (plus one
line with absolute paths, for a project outside the submit directory), installs the batch
script where the recipe takes it from (~/.local/share/tessavo/ of a home in the temporary
directory) and runs the recipe: an array of `tessavo-batch --line` tasks submitted with --wait,
then the merge of their rows, with the programs on the PATH by their bare names.

Every task must end as Slurm reports it (scontrol show job): COMPLETED with exit code 0 for
the good projects, FAILED with exit code 1 for the one whose answers do not fit; every converted
project must hold its Z1D files (header and line count from the project's own files), its
console text and its own run log NAME.tessavo.log, and no other log may appear; the refused one
must have its row say why, no console text, no run log, and its earlier Z1D file as it was. The
merged table must hold a row per line in the order of the list. After the answers are mended,
the recipe's second array with --only-failed must convert that project, leave the others' files
untouched and merge a table of converted rows. The daemons are stopped by their process ids
whatever happens.

Slurm and munge come from Debian's slurm-wlm and munge (tools/install-deps test installs
them); the test fails, rather than skips, when they are missing or it does not run as root.
Usage: slurm_test.py TESSAVO TESSAVO_MAKE_SAMPLE TESSAVO_ANSWERS
"""

import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from batch_recipes import check_batch_converted, path_with_programs, read_table
from recipes import SOURCE_DIR, check, fail, readme_block, tools
from xargs_test import EARLIER, FAILING, MENDED, PROJECTS, make_failing, make_project, stray_logs
from xargs_test import write_answers

SEARCH_PATH = os.environ.get("PATH", "") + os.pathsep + "/usr/sbin:/sbin:/usr/bin:/bin"
DAEMONS = ("munged", "slurmctld", "slurmd")
CLIENTS = ("sbatch", "squeue", "scontrol", "sinfo")
FINAL_STATES = {"COMPLETED", "FAILED", "CANCELLED", "TIMEOUT", "NODE_FAIL", "OUT_OF_MEMORY",
                "BOOT_FAIL", "DEADLINE", "PREEMPTED"}
START_BOUND = 45  # seconds: hang guards only
JOB_BOUND = 90

tools()
if os.geteuid() != 0:
    fail("the Slurm recipe test must run as root: it starts its own munged, slurmctld and "
         "slurmd (CI runs the tests as root)")
programs = {name: shutil.which(name, path=SEARCH_PATH) for name in DAEMONS + CLIENTS}
missing = sorted(name for name, path in programs.items() if not path)
if missing:
    fail("not installed: %s (tools/install-deps test installs slurm-wlm and munge)"
         % " ".join(missing))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, bound, daemons):
    """Polls condition() until it is true; fails after bound seconds or when a daemon ended."""
    deadline = time.monotonic() + bound
    while True:
        value = condition()
        if value:
            return value
        for name, process in daemons.items():
            if process.poll() is not None:
                fail("%s ended with status %d while waiting for %s" % (name, process.returncode,
                                                                      what))
        if time.monotonic() > deadline:
            fail("no %s within %d seconds" % (what, bound))
        time.sleep(0.25)


def stop(daemons):
    for name, process in reversed(list(daemons.items())):
        if process.poll() is None:
            process.send_signal(signal.SIGTERM)
    for name, process in reversed(list(daemons.items())):
        try:
            process.wait(timeout=20)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def tail(path, lines=25):
    try:
        return "".join(open(path, errors="replace").readlines()[-lines:])
    except OSError:
        return "(no %s)\n" % path


def slurm_conf(state, host):
    cpus = os.cpu_count() or 1
    try:
        cpus = int(subprocess.run(["nproc"], stdout=subprocess.PIPE, check=True).stdout)
    except (OSError, ValueError, subprocess.CalledProcessError):
        pass
    # 127.0.0.1 as the address of the controller and the node, so that the host's name need
    # not resolve; MinJobAge keeps the finished tasks for scontrol, as there is no accounting.
    return "\n".join([
        "ClusterName=tessavotest",
        "SlurmctldHost=%s(127.0.0.1)" % host,
        "SlurmctldPort=%d" % free_port(),
        "SlurmdPort=%d" % free_port(),
        "SlurmUser=root",
        "SlurmdUser=root",
        "AuthType=auth/munge",
        "CredType=cred/munge",
        "AuthInfo=socket=%s/munge.socket" % state,
        "StateSaveLocation=%s/ctld-state" % state,
        "SlurmdSpoolDir=%s/slurmd-spool" % state,
        "SlurmctldPidFile=%s/slurmctld.pid" % state,
        "SlurmdPidFile=%s/slurmd.pid" % state,
        "SlurmctldLogFile=%s/slurmctld.log" % state,
        "SlurmdLogFile=%s/slurmd.log" % state,
        "ProctrackType=proctrack/linuxproc",
        "TaskPlugin=task/none",
        "SelectType=select/cons_tres",
        "SelectTypeParameters=CR_CPU",
        "SchedulerType=sched/builtin",
        "MpiDefault=none",
        "JobAcctGatherType=jobacct_gather/none",
        "AccountingStorageType=accounting_storage/none",
        "JobCompType=jobcomp/none",
        "MinJobAge=3600",
        "ReturnToService=2",
        "SlurmdParameters=config_overrides",
        "NodeName=%s NodeAddr=127.0.0.1 CPUs=%d State=UNKNOWN" % (host, cpus),
        "PartitionName=tessavo Nodes=%s Default=YES MaxTime=INFINITE State=UP" % host,
    ]) + "\n"


def start_slurm(state, daemons):
    """munged, slurmctld and slurmd of this test, started into daemons; the clients' env."""
    key = os.path.join(state, "munge.key")
    with open(key, "wb") as f:
        f.write(os.urandom(1024))
    os.chmod(key, 0o400)
    sock = os.path.join(state, "munge.socket")
    daemons["munged"] = subprocess.Popen(
        [programs["munged"], "--foreground", "--force", "--key-file", key, "--socket", sock,
         "--pid-file", os.path.join(state, "munged.pid"),
         "--log-file", os.path.join(state, "munged.log"),
         "--seed-file", os.path.join(state, "munged.seed")],
        stdout=open(os.path.join(state, "munged.out"), "w"), stderr=subprocess.STDOUT)
    wait_for("munge socket", lambda: os.path.exists(sock), START_BOUND, daemons)

    host = subprocess.run(["hostname", "-s"], stdout=subprocess.PIPE, check=True,
                          text=True).stdout.strip()
    check(host != "", "hostname -s printed nothing")
    conf = os.path.join(state, "slurm.conf")
    with open(conf, "w") as f:
        f.write(slurm_conf(state, host))
    for d in ("ctld-state", "slurmd-spool"):
        os.makedirs(os.path.join(state, d))
    env = dict(os.environ, SLURM_CONF=conf)
    for name in ("slurmctld", "slurmd"):
        daemons[name] = subprocess.Popen([programs[name], "-D", "-f", conf], env=env,
                                         stdout=open(os.path.join(state, name + ".out"), "w"),
                                         stderr=subprocess.STDOUT)

    def node_idle():
        sinfo = subprocess.run([programs["sinfo"], "-h", "-N", "-o", "%N %T"], env=env,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        return sinfo.returncode == 0 and sinfo.stdout.split() == [host, "idle"]
    wait_for("idle node %s" % host, node_idle, START_BOUND, daemons)
    return env


def tasks(env, jobid):
    """{array task id: (state, exit code)} of the array job, as scontrol shows it."""
    show = subprocess.run([programs["scontrol"], "show", "job", "--oneliner", jobid], env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    check(show.returncode == 0, "scontrol show job %s: %s" % (jobid, show.stderr))
    out = {}
    for line in show.stdout.splitlines():
        fields = dict(f.split("=", 1) for f in line.split() if "=" in f)
        out[fields.get("ArrayTaskId")] = (fields.get("JobState"), fields.get("ExitCode"))
    return out


def wait_job(env, jobid, count, daemons):
    def done():
        now = tasks(env, jobid)
        return len(now) == count and all(s in FINAL_STATES for s, _ in now.values()) and now
    return wait_for("end of job %s" % jobid, done, JOB_BOUND, daemons)


def run_doc(work, env, name, status):
    """Runs the recipe's block with sh; it must end with the status given."""
    result = subprocess.run(["sh", "-c", readme_block(name)], cwd=work, env=env,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(result.returncode == status, "recipe %s ended with status %d, expected %d:\n%s"
          % (name, result.returncode, status, result.stdout))
    return result.stdout


def submitted(output, daemons, env, count):
    """The job that the recipe's output names, once all its tasks have ended."""
    m = re.search(r"^Submitted batch job (\d+)$", output, re.M)
    check(m, "no job id from the recipe's sbatch --wait:\n%s" % output)
    return m.group(1), wait_job(env, m.group(1), count, daemons)


def check_refused(directory, name, row):
    """A project whose answers do not fit: its row says why, the program never ran (no console
    text, no run log), and its earlier Z1D file is as it was."""
    check(row["status"] == "refused" and
          row["reason"].startswith('NOT OK: line 3: resolution "1,3" refused, read again'),
          "%s: row %r" % (name, row))
    for own in (name + ".out", name + ".tessavo.log", name + ".tessavo-new"):
        check(not os.path.exists(os.path.join(directory, own)), "%s: %s exists" % (name, own))
    z1d = sorted(f for f in os.listdir(directory) if f.endswith(".z1d"))
    check(z1d == [name + "-ctm0.z1d"], "%s: Z1D files %r" % (name, z1d))
    earlier = open(os.path.join(directory, z1d[0]), newline="").read()
    check(earlier == EARLIER, "%s: the earlier Z1D file was changed: %r" % (name, earlier))


def recipe(work, env, daemons):
    projects = os.path.join(work, "projects")
    for name, options, answers, *_ in PROJECTS:
        make_project(projects, name, options, answers)
    make_failing(projects)
    # One more project outside the submit directory, listed by absolute paths: gamma's shape.
    elsewhere = os.path.join(os.path.dirname(work), "elsewhere")
    far = ("epsilon",) + PROJECTS[2][1:]
    make_project(elsewhere, *far[:3])

    home = os.path.join(work, "home")
    script = os.path.join(home, ".local", "share", "tessavo", "tessavo-array.sbatch")
    os.makedirs(os.path.dirname(script))
    shutil.copy2(os.path.join(SOURCE_DIR, "share", "tessavo-array.sbatch"), script)
    env = dict(path_with_programs(work), SLURM_CONF=env["SLURM_CONF"], HOME=home)

    run_doc(work, env, "batch-list", 0)
    order = sorted([p[0] for p in PROJECTS] + [FAILING[0]])
    listed = open(os.path.join(work, "projects.list")).read()
    check(listed == "".join("projects/%s/%s\n" % (p, p) for p in order),
          "projects.list:\n%s" % listed)
    far_base = os.path.join(elsewhere, "epsilon", "epsilon")
    with open(os.path.join(work, "projects.list"), "a") as f:
        f.write("%s %s.answers\n" % (far_base, far_base))
    order.append("epsilon")
    failed_line = str(order.index(FAILING[0]) + 1)

    # The array and the merge: the merge ends with 1, as one project did not convert.
    jobid, states = submitted(run_doc(work, env, "batch-slurm", 1), daemons, env, len(order))
    expected = {str(i + 1): ("FAILED", "1:0") if p == FAILING[0] else ("COMPLETED", "0:0")
                for i, p in enumerate(order)}
    check(states == expected, "tasks of job %s: %r, expected %r" % (jobid, states, expected))
    rows = read_table(os.path.join(work, "projects.csv"))
    check([r["line"] for r in rows] == [str(i + 1) for i in range(len(order))],
          "the merged table's lines: %r" % [r["line"] for r in rows])

    logs = []
    for (name, _, _, ctms, zones, n, start), row in zip(
            sorted(PROJECTS + [far], key=lambda p: order.index(p[0])),
            [r for r in rows if not r["project"].endswith("/" + FAILING[0])]):
        directory = os.path.join(elsewhere if name == "epsilon" else projects, name)
        check(row["status"] == "converted" and row["project"].endswith("/" + name),
              "%s: row %r" % (name, row))
        check_batch_converted(directory, name, ctms, zones, n, start)
        logs.append(os.path.join(directory, name + ".tessavo.log"))
    delta = os.path.join(projects, FAILING[0])
    check_refused(delta, FAILING[0], rows[int(failed_line) - 1])
    for top in (work, elsewhere):
        check(not stray_logs(top, logs), "run logs elsewhere: %r" % stray_logs(top, logs))
    leftovers = [f for f in os.listdir(work) if f.startswith("tessavo-array-")]
    check(not leftovers, "task complaints in the submit directory: %r" % leftovers)

    # Mended answers; again only the lines that did not convert, the others copying their rows.
    converted = {log: os.stat(log).st_mtime_ns for log in logs}
    write_answers(delta, FAILING[0], MENDED[2])
    again, states = submitted(run_doc(work, env, "batch-slurm-again", 0), daemons, env,
                              len(order))
    check(states == {str(i + 1): ("COMPLETED", "0:0") for i in range(len(order))},
          "tasks of job %s: %r" % (again, states))
    rows = read_table(os.path.join(work, "projects.csv"))
    check(all(r["status"] == "converted" for r in rows) and len(rows) == len(order),
          "the second table: %r" % [(r["project"], r["status"]) for r in rows])
    check_batch_converted(delta, *MENDED[:1], *MENDED[3:])
    check({log: os.stat(log).st_mtime_ns for log in logs} == converted,
          "--only-failed converted projects again")
    return len(order), jobid, failed_line


def main():
    top = tempfile.mkdtemp(prefix="tessavo-slurm-")
    state = os.path.join(top, "slurm")
    work = os.path.join(top, "work")
    os.makedirs(state)
    os.makedirs(work)
    daemons = {}
    ok = False
    try:
        env = start_slurm(state, daemons)
        count, jobid, failed_line = recipe(work, env, daemons)
        ok = True
    finally:
        stop(daemons)
        if not ok:
            for name in ("munged.out", "slurmctld.log", "slurmd.log", "slurmctld.out",
                         "slurmd.out"):
                sys.stderr.write("---- %s\n%s" % (name, tail(os.path.join(state, name))))
        shutil.rmtree(top, ignore_errors=True)
    print("slurm recipe: job %s, %d tasks, line %s refused with exit code 1 and converted "
          "by the array with --only-failed" % (jobid, count, failed_line))


main()
