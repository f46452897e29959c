"""The Slurm recipe of doc/recipes.md for many projects, on a real single-node Slurm of its own.

Starts, as root, a munged with a fresh key and a slurmctld and a slurmd for this host, all with
their sockets, ports, state, pid and log files in a temporary directory, and waits for the
node to become idle. Then it writes the xargs test's three projects and one whose answers end
too early, makes the list with the recipe's command (plus one line with absolute paths, for a
project outside the submit directory), installs the batch script where the recipe's command
takes it from (~/.local/share/tessavo/ of a home in the temporary directory) and submits the
array with the recipe's command, the program on the PATH by its bare name.

Every task must end as Slurm reports it (scontrol show job): COMPLETED with exit code 0 for
the good projects, FAILED with exit code 1 for the short answer file; every converted project
must hold its Z1D files (header and line count from the project's own files), its console text
and its own run log NAME.tessavo.log, the failed one a FATAL report in both, and no other log
may appear. The recipe's failed-lines command must name exactly the failed line; after the
answers are mended, the recipe's resubmission of that line must complete it. The daemons are
stopped by their process ids whatever happens.

Slurm and munge come from Debian's slurm-wlm and munge (tools/install-deps test installs
them); the test fails, rather than skips, when they are missing or it does not run as root.
Usage: slurm_test.py TESSAVO TESSAVO_MAKE_SAMPLE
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

from recipes import SOURCE_DIR, check, fail, readme_block, tools
from xargs_test import (FAILING, MENDED, PROJECTS, check_converted, check_failed, make_failing,
                        make_project,
                        path_with_program, stray_logs, write_answers)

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


def run_block(work, env, names, extra_env=None):
    block = "".join(readme_block(name) for name in names)
    result = subprocess.run(["sh", "-c", block], cwd=work, env=dict(env, **(extra_env or {})),
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    check(result.returncode == 0, "recipe blocks %s ended with status %d:\n%s"
          % (", ".join(names), result.returncode, result.stdout))
    return result.stdout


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
    env = dict(path_with_program(work), SLURM_CONF=env["SLURM_CONF"], HOME=home)

    run_block(work, env, ["slurm-list"])
    order = sorted([p[0] for p in PROJECTS] + [FAILING[0]])
    listed = open(os.path.join(work, "projects.list")).read()
    check(listed == "".join("projects/%s/%s projects/%s/%s.answers\n" % (p, p, p, p)
                            for p in order), "projects.list:\n%s" % listed)
    far_base = os.path.join(elsewhere, "epsilon", "epsilon")
    with open(os.path.join(work, "projects.list"), "a") as f:
        f.write("%s %s.answers\n" % (far_base, far_base))
    order.append("epsilon")
    failed_line = str(order.index(FAILING[0]) + 1)

    output = run_block(work, env, ["slurm-submit"])
    m = re.search(r"^job (\d+)$", output, re.M)
    check(m, "no job id from the recipe's submit command:\n%s" % output)
    jobid = m.group(1)
    states = wait_job(env, jobid, len(order), daemons)
    expected = {str(i + 1): ("FAILED", "1:0") if p == FAILING[0] else ("COMPLETED", "0:0")
                for i, p in enumerate(order)}
    check(states == expected, "tasks of job %s: %r, expected %r" % (jobid, states, expected))

    logs = []
    for name, _, _, ctms, zones, n, start in PROJECTS + [far]:
        directory = os.path.join(elsewhere if name == "epsilon" else projects, name)
        check_converted(directory, name, ctms, zones, n, start)
        logs.append(os.path.join(directory, name + ".tessavo.log"))
    delta = os.path.join(projects, FAILING[0])
    check_failed(delta, FAILING[0])
    for top in (work, elsewhere):
        check(not stray_logs(top, logs), "run logs elsewhere: %r" % stray_logs(top, logs))
    leftovers = [f for f in os.listdir(work) if f.startswith("tessavo-array-")]
    check(not leftovers, "task complaints in the submit directory: %r" % leftovers)

    # The recipe's failed lines, and the resubmission of just those after mending the answers.
    output = run_block(work, env, ["slurm-failed"], {"jobid": jobid})
    check(output.strip() == "failed lines: %s" % failed_line,
          "the failed-lines command printed %r, expected line %s" % (output, failed_line))
    write_answers(delta, FAILING[0], MENDED[2])
    output = run_block(work, env, ["slurm-failed", "slurm-resubmit"], {"jobid": jobid})
    m = re.search(r"^Submitted batch job (\d+)$", output, re.M)
    check(m, "no job id from the recipe's resubmission:\n%s" % output)
    again = wait_job(env, m.group(1), 1, daemons)
    check(again == {failed_line: ("COMPLETED", "0:0")},
          "resubmitted job %s: %r" % (m.group(1), again))
    check_converted(delta, *MENDED[:1], *MENDED[3:])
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
    print("slurm recipe: job %s, %d tasks, line %s failed with exit code 1 and completed "
          "when resubmitted" % (jobid, count, failed_line))


main()
