"""The progress line: shown on a terminal during a long conversion, erased before the closing
texts, and absent when standard error is not a terminal, where every stream and file is the
same as in a run without it.

A conversion of a whole year at a one-minute step takes long enough for the line to appear.
"""

import os
import pty
import shutil
import subprocess
import tempfile
import time

from recipes import check, fail, tools

ANSWERS = b"\n\n\n\n1\n"  # whole period, all contaminants, all zones, every cell


def run_on_terminal(program, cwd):
    """Runs the program with standard error (and output) on a pseudo-terminal; returns the bytes
    the terminal received and the exit status."""
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(cwd)
        answers = os.open("answers.txt", os.O_RDONLY)
        os.dup2(answers, 0)
        os.execv(program, [program, "year"])
    seen = b""
    deadline = time.time() + 120
    while time.time() < deadline:
        try:
            chunk = os.read(fd, 65536)
        except OSError:
            break
        if not chunk:
            break
        seen += chunk
    _, status = os.waitpid(pid, 0)
    return seen, os.waitstatus_to_exitcode(status)


def main():
    tessavo, make_sample = tools()
    with tempfile.TemporaryDirectory() as work:
        for name in ("tty", "file"):
            d = os.path.join(work, name)
            os.mkdir(d)
            shutil.copy(tessavo, os.path.join(d, "tessavo"))
            subprocess.run([make_sample, "-q", "--all-year", "--step", "60", "--zones", "60",
                            "--contaminants", "1", os.path.join(d, "year")], check=True)
            with open(os.path.join(d, "answers.txt"), "wb") as f:
                f.write(ANSWERS)

        seen, status = run_on_terminal(os.path.join(work, "tty", "tessavo"), os.path.join(work, "tty"))
        check(status == 0, "terminal run ended with %d" % status)
        check(b" records (" in seen and b"records/s" in seen and b" left" in seen,
              "no progress line on the terminal: %r" % seen[-400:])
        # The last progress text is erased (blanks over it, the cursor back at the line's
        # start) before the file listing and the pause are written.
        tail = seen[seen.rindex(b"left") + 4:]
        blank = tail[:tail.index(b"\r", 1) + 1] if tail.startswith(b"\r") else b""
        check(len(blank) > 20 and blank.strip(b"\r ") == b"",
              "the progress line is not erased: %r" % tail[:200])
        rest = tail[len(blank):]
        check(rest.startswith(b"\r\nFile(s) year-ctm0.z1d produced.\r\n")
              and rest.endswith(b"Press the ENTER key to continue..."),
              "the closing texts do not follow the erasure: %r" % rest[:200])

        d = os.path.join(work, "file")
        with open(os.path.join(d, "answers.txt"), "rb") as answers:
            run = subprocess.run([os.path.join(d, "tessavo"), "year"], cwd=d, stdin=answers,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        check(run.returncode == 0, "redirected run ended with %d" % run.returncode)
        expected_err = (b"Enter output start date (Jan01): Enter output end date (Dec31): "
                        b"Press the ENTER key to continue...")
        check(run.stderr == expected_err, "standard error differs: %r" % run.stderr[:300])
        check(b"\r" not in run.stdout, "standard output holds a carriage return")
        for name in ("year-ctm0.z1d",):
            a = open(os.path.join(work, "tty", name), "rb").read()
            b = open(os.path.join(d, name), "rb").read()
            check(a == b, "%s differs between the terminal and the redirected run" % name)
    print("progress: shown on a terminal, absent when redirected")


if __name__ == "__main__":
    main()
