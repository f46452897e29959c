"""The progress line: shown on a terminal during a long conversion, cut to the terminal's width,
erased before every later text (a FATAL report included), and absent when standard error is not
a terminal, where every stream and file is the same as in a run without it.

The Z1D file of a terminal run is a named pipe that the test reads: it holds the pipe for more
than the program's quarter of a second after the first rows, so the conversion is still running
when the line is due, however fast the program is.
"""

import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

from recipes import check, on_terminal, tools

ANSWERS = b"\n\n\n\n1\n"  # whole period, all contaminants, all zones, every cell
SHAPE = ["--all-year", "--step", "300", "--zones", "60", "--contaminants", "1"]
PAUSE = b"Press the ENTER key to continue..."


class PipeReader(threading.Thread):
    """Reads the named pipe: the first block, then nothing for HOLD seconds, then the rest."""

    HOLD = 0.6

    def __init__(self, path):
        super().__init__(daemon=True)
        os.mkfifo(path)
        self.path, self.data = path, b""

    def run(self):
        with open(self.path, "rb", buffering=0) as pipe:
            chunks = [pipe.read(65536)]
            time.sleep(self.HOLD)  # a lower bound of the time the conversion waits; no race
            while chunks[-1]:
                chunks.append(pipe.read(1 << 20))
        self.data = b"".join(chunks)


def run_on_terminal(program, cwd, columns):
    """Runs the program with its streams on a pseudo-terminal of the given width and the Z1D file
    a held pipe; returns the bytes the terminal received, the exit status and the Z1D text."""
    reader = PipeReader(os.path.join(cwd, "year-ctm0.z1d"))
    reader.start()
    seen, status = on_terminal([program, "year"], cwd, columns=columns,
                               stdin_path="answers.txt")
    reader.join(30)
    return seen, status, reader.data


def progress_texts(seen):
    """The texts written after a carriage return up to the next one: the progress lines."""
    return [t.rstrip(b" ") for t in re.findall(rb"\r([^\r\n]*)(?=\r)", seen) if b" records (" in t]


def erasure_before(seen, text):
    """The bytes between the end of the last progress text and `text`."""
    at = seen.index(text)
    last = seen.index(b"\r", seen.rindex(b" records (", 0, at))
    return seen[last:at]


def make_project(work, name, extra=()):
    d = os.path.join(work, name)
    os.mkdir(d)
    tessavo, make_sample = tools()
    shutil.copy(tessavo, os.path.join(d, "tessavo"))
    subprocess.run([make_sample, "-q"] + SHAPE + list(extra) + [os.path.join(d, "year")],
                   check=True)
    with open(os.path.join(d, "answers.txt"), "wb") as f:
        f.write(ANSWERS)
    return d


def main():
    with tempfile.TemporaryDirectory() as work:
        # A complete run on a terminal of 80 columns.
        d = make_project(work, "tty")
        seen, status, z1d = run_on_terminal(os.path.join(d, "tessavo"), d, 80)
        check(status == 0, "terminal run ended with %d" % status)
        texts = progress_texts(seen)
        check(texts and all(b"records/s" in t and t.endswith(b" left") for t in texts),
              "no progress line on the terminal: %r" % seen[-400:])
        check(all(len(t) <= 79 for t in texts), "a progress line wider than the terminal")
        # The last progress text is erased (blanks over it, the cursor back at the line's
        # start) before the file listing and the pause are written; at the end of the answers
        # the pause ends its line, so that the shell's prompt starts a line of its own.
        between = erasure_before(seen, b"\r\nFile(s) ")
        check(len(between) > 20 and between.strip(b"\r ") == b"" and between.endswith(b"\r"),
              "the progress line is not erased: %r" % between[:200])
        rest = seen[seen.index(b"\r\nFile(s) "):]
        check(rest == b"\r\nFile(s) year-ctm0.z1d produced.\r\n" + PAUSE + b"\r\n",
              "the closing texts do not follow the erasure: %r" % rest[:200])

        # Redirected: no progress line, no carriage return, the same Z1D bytes.
        f = make_project(work, "file")
        with open(os.path.join(f, "answers.txt"), "rb") as answers:
            run = subprocess.run([os.path.join(f, "tessavo"), "year"], cwd=f, stdin=answers,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        check(run.returncode == 0, "redirected run ended with %d" % run.returncode)
        expected_err = (b"Enter output start date (Jan01): Enter output end date (Dec31): " + PAUSE)
        check(run.stderr == expected_err, "standard error differs: %r" % run.stderr[:300])
        check(b"\r" not in run.stdout, "standard output holds a carriage return")
        check(open(os.path.join(f, "year-ctm0.z1d"), "rb").read() == z1d,
              "the Z1D file differs between the terminal and the redirected run")

        # A FATAL report late in the year, on a terminal of 40 columns: the progress line is
        # erased before the report, and no progress text is wider than the terminal.
        n = make_project(work, "narrow", ["--time-error", "90000"])
        seen, status, _ = run_on_terminal(os.path.join(n, "tessavo"), n, 40)
        check(status == 1, "the damaged run ended with %d" % status)
        texts = progress_texts(seen)
        check(texts, "no progress line before the report: %r" % seen[-400:])
        check(all(len(t) <= 39 for t in texts),
              "a progress line wider than 40 columns: %r" % max(texts, key=len))
        between = erasure_before(seen, b"FATAL Time mismatch")
        check(between.strip(b"\r ") == b"" and between.endswith(b"\r"),
              "the report is written onto the progress line: %r" % between[:100])
    print("progress: shown and cut to the width on a terminal, erased before every text, "
          "absent when redirected")


if __name__ == "__main__":
    main()
