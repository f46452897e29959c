"""The README's example session is what a user sees at a terminal.

Takes the session block of README.md, reads the answers out of it (the text after each
prompt, the line after the resolution request, ENTER at the pause), runs the program on the
sample project in a pseudo-terminal, types each answer when its prompt has appeared, and
compares the screen, line by line and blank by blank, with the block: every prompt ends with
its blank, so a line where ENTER took the default ends with one.
Usage: session_test.py TESSAVO TESSAVO_MAKE_SAMPLE
"""

import os
import pty
import re
import select
import subprocess
import tempfile
import time

from recipes import check, fail, program_link, readme_block, tools

PROMPTS = [r"Enter output (?:start|end) date \(\w+\): ?", r"Select contaminants \(1-\d+\) ",
           r"Select 1D zones \(1-\d+\) "]
RESOLUTION = "Enter cell output resolution (1 of every n cells), n:"
PAUSE = "Press the ENTER key to continue..."


def screen(raw):
    """The lines that a terminal shows for raw output: CR LF ends a line, a lone CR returns
    to the start of the line and later text overwrites it."""
    lines = []
    for line in raw.decode(errors="replace").replace("\r\n", "\n").split("\n"):
        shown = ""
        for piece in line.split("\r"):
            shown = piece + shown[len(piece):]
        lines.append(shown)
    while lines and not lines[-1]:
        lines.pop()
    return lines


def answers_of(block):
    """(prompt, answer) pairs in the order the session types them."""
    pairs, lines = [], block
    for i, line in enumerate(lines):
        for prompt in PROMPTS:
            found = re.match("(%s)(.*)$" % prompt, line)
            if found:
                pairs.append((found.group(1).rstrip(), found.group(2).strip()))
        if line == RESOLUTION:
            pairs.append((RESOLUTION, lines[i + 1]))
        if line.startswith(PAUSE):
            pairs.append((PAUSE, line[len(PAUSE):]))
    return pairs


_, make_sample = tools()
block = readme_block("session").rstrip("\n").split("\n")
check(block[0].startswith("$ tessavo "), "the session does not begin with a tessavo command")
project = block[0].split()[2]
expected = block[1:]
pairs = answers_of(expected)
check(len(pairs) >= 4 and pairs[-1][0] == PAUSE, "no dialogue found in the session: %r" % pairs)

with tempfile.TemporaryDirectory(prefix="tessavo-session-") as work:
    subprocess.run([make_sample, "-q", project], cwd=work, check=True)
    program = program_link(work)
    pid, fd = pty.fork()
    if pid == 0:
        os.chdir(work)
        os.execv(program, ["tessavo", project])

    raw = b""

    def read_until(done, limit=30.0):
        """Reads the terminal until done() holds or the program has ended; a hang guard only."""
        global raw
        end = time.monotonic() + limit
        while not done():
            if time.monotonic() > end:
                os.kill(pid, 9)
                fail("no prompt after %r" % screen(raw)[-3:])
            ready, _, _ = select.select([fd], [], [], 0.2)
            if ready:
                try:
                    data = os.read(fd, 4096)
                except OSError:
                    data = b""
                if not data:
                    return
                raw += data

    typed = {}
    for prompt, answer in pairs:
        typed[prompt] = typed.get(prompt, 0) + 1
        needle = prompt.encode()
        read_until(lambda: raw.count(needle) >= typed[prompt])
        os.write(fd, answer.encode() + b"\r")
    read_until(lambda: False)
    _, status = os.waitpid(pid, 0)
    os.close(fd)

check(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, "exit status %r" % status)
shown = screen(raw)
if shown != expected:
    diff = [(i + 1, e, s) for i, (e, s) in enumerate(zip(expected + [""] * len(shown),
                                                          shown + [""] * len(expected)))
            if e != s][:5]
    fail("the terminal differs from the README session:\n"
         + "\n".join("line %d: README %r, terminal %r" % d for d in diff))
print("README session: %d lines, %d answers checked" % (len(expected), len(pairs)))
