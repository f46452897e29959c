"""tools/check: its command line, its quiet mode and the compile_commands.json link.

Runs a copy of tools/check (with tools/install-deps and tools/link-compile-commands) in a
scratch tree of its own, with stand-ins for cmake, ctest, clang-format-14 and dpkg-query first
on the PATH. The stand-ins log every call and fail on demand (FAKE_FAIL names the steps, such as
"asan-build"), so each case checks which steps ran, what the output shows and the exit status,
in a few seconds and without building anything.
Usage: check_test.py SOURCE_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

# The tests' one fail and check, beside the recipe tests.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "recipes"))
from recipes import check, fail  # noqa: E402


if len(sys.argv) != 2:
    fail("usage: check_test.py SOURCE_DIR (ctest passes it)")
SOURCE_DIR = os.path.abspath(sys.argv[1])

FAKES = {
    # Every package is there: install-deps has nothing to do.
    "dpkg-query": r"""
printf 'install ok installed'
""",
    "cmake": r"""
echo "cmake $*" >> "$FAKE_CALLS"
if [ "$1" = --build ]; then
  preset=$3
  echo "[1/2] Building CXX object $preset-main.o"
  echo "[2/2] Linking CXX executable $preset-tessavo"
  if fails "$preset-build"; then
    echo "$preset-main.cpp:7:3: error: the $preset build broke"
    exit 1
  fi
else
  preset=$2
  echo "-- Configuring $preset"
  if fails "$preset-configure"; then echo "CMake Error: the $preset configure broke" >&2; exit 1; fi
  mkdir -p "build/$preset" && echo '[]' > "build/$preset/compile_commands.json"
fi
""",
    "ctest": r"""
echo "ctest $*" >> "$FAKE_CALLS"
preset=$2
echo "Test project $PWD/build/$preset"
for i in 1 2 3; do echo "        Start   $i: $preset.test$i"; done
echo "1/3 Test   #1: $preset.test1 ..........   Passed    0.01 sec"
if fails "$preset-ctest"; then
  echo "the output of the $preset test that failed"
  echo "2/3 Test   #2: $preset.test2 ..........***Failed    0.02 sec"
else
  echo "2/3 Test   #2: $preset.test2 ..........   Passed    0.02 sec"
fi
echo "3/3 Test   #3: $preset.test3 ..........   Passed    0.03 sec"
echo
if fails "$preset-ctest"; then
  echo "67% tests passed, 1 tests failed out of 3"
  echo
  echo "The following tests FAILED:"
  echo "	  2 - $preset.test2 (Failed)"
  echo "Errors while running CTest"
  exit 8
fi
echo "100% tests passed, 0 tests failed out of 3"
""",
    "clang-format-14": r"""
echo "clang-format-14 $*" >> "$FAKE_CALLS"
if fails format; then
  echo "a.cpp:1:5: error: code should be clang-formatted [-Wclang-format-violations]" >&2
  exit 1
fi
""",
}
FAKE_HEAD = "#!/usr/bin/env bash\nfails() { [[ \" $FAKE_FAIL \" == *\" $1 \"* ]]; }\n"


def make_tree(root):
    """A scratch project: the three tools, two tracked C++ files, and the stand-ins."""
    tree, fakes = os.path.join(root, "tree"), os.path.join(root, "fakes")
    os.makedirs(os.path.join(tree, "tools"))
    os.makedirs(fakes)
    for tool in ("check", "install-deps", "link-compile-commands"):
        shutil.copy2(os.path.join(SOURCE_DIR, "tools", tool), os.path.join(tree, "tools", tool))
    for name in ("a.cpp", "b.h"):
        with open(os.path.join(tree, name), "w") as f:
            f.write("int x;\n")
    subprocess.run(["git", "init", "-q"], cwd=tree, check=True)
    subprocess.run(["git", "add", "a.cpp", "b.h"], cwd=tree, check=True)
    for name, body in FAKES.items():
        path = os.path.join(fakes, name)
        with open(path, "w") as f:
            f.write(FAKE_HEAD + body.lstrip("\n"))
        os.chmod(path, 0o755)
    return tree, fakes


def run_check(tree, fakes, args, failing=""):
    calls = os.path.join(tree, "calls.log")
    open(calls, "w").close()
    env = dict(os.environ, PATH=fakes + os.pathsep + os.environ["PATH"], FAKE_FAIL=failing,
               FAKE_CALLS=calls)
    result = subprocess.run([os.path.join(tree, "tools", "check")] + args, cwd=tree, env=env,
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    return result, open(calls).read().splitlines()


def configures(calls):
    return [c.split()[2] for c in calls if c.startswith("cmake --preset ")]


def builds(calls):
    return [c.split()[3] for c in calls if c.startswith("cmake --build ")]


def tests_run(calls):
    return [c.split()[2] for c in calls if c.startswith("ctest ")]


ALL = ["release", "asan", "tsan"]
PASSED = {
    "format": r"== format: 2 C\+\+ files as \.clang-format has them \(\d+ s\)",
    "release": r"== release: built in \d+ s, 3 tests passed in \d+ s",
    "asan": r"== asan: built in \d+ s, 3 tests passed in \d+ s",
    "tsan": r"== tsan: built in \d+ s, 3 tests passed in \d+ s",
}

# args, failing steps, exit status, configured/built/tested presets, formatted?,
# patterns of the output's lines in order (quiet mode: exactly these lines), texts that must
# be in the output, texts that must not
CASES = [
    dict(name="quiet, all green", args=["-q"], failing="", status=0,
         configured=ALL, built=ALL, tested=ALL, formatted=True,
         lines=[PASSED["format"], PASSED["release"], PASSED["asan"], PASSED["tsan"],
                r"== passed: format release asan tsan"],
         shown=[], hidden=["Building CXX", "Start", "Passed"]),
    dict(name="quiet, chosen configurations in the order given, each once",
         args=["--quiet", "tsan", "release", "tsan"], failing="", status=0,
         configured=["tsan", "release"], built=["tsan", "release"], tested=["tsan", "release"],
         formatted=False, lines=[PASSED["tsan"], PASSED["release"], r"== passed: tsan release"],
         shown=[], hidden=[]),
    dict(name="quiet, format alone", args=["-q", "format"], failing="", status=0,
         configured=[], built=[], tested=[], formatted=True,
         lines=[PASSED["format"], r"== passed: format"], shown=[], hidden=[]),
    dict(name="quiet, a build fails: its log, no ctest for it, the next preset runs",
         args=["-q", "release", "asan"], failing="release-build", status=1,
         configured=["release", "asan"], built=["release", "asan"], tested=["asan"],
         formatted=False,
         lines=[r"== release: build FAILED after \d+ s, no test run \(whole output: "
                r"build/check/release-build\.log\)",
                r"\[1/2\] Building CXX object release-main\.o",
                r"\[2/2\] Linking CXX executable release-tessavo",
                r"release-main\.cpp:7:3: error: the release build broke",
                r"== end of release", PASSED["asan"],
                r"== FAILED: release \(of release asan\)"],
         shown=[], hidden=[]),
    dict(name="quiet, a test fails: ctest's output without the passed tests",
         args=["-q"], failing="asan-ctest", status=1,
         configured=ALL, built=ALL, tested=ALL, formatted=True,
         lines=[PASSED["format"], PASSED["release"],
                r"== asan: built in \d+ s, 1 of 3 tests FAILED in \d+ s \(whole output: "
                r"build/check/asan-ctest\.log\)",
                r"Test project .*/build/asan",
                r"the output of the asan test that failed",
                r"2/3 Test   #2: asan\.test2 \.+\*\*\*Failed    0\.02 sec",
                r"", r"67% tests passed, 1 tests failed out of 3", r"",
                r"The following tests FAILED:", r"\t  2 - asan\.test2 \(Failed\)",
                r"Errors while running CTest", r"== end of asan", PASSED["tsan"],
                r"== FAILED: asan \(of format release asan tsan\)"],
         shown=[], hidden=["asan.test1 ...", "asan.test3 ...", "Start"]),
    dict(name="quiet, the format check fails: its messages, the builds run all the same",
         args=["-q", "format", "tsan"], failing="format", status=1,
         configured=["tsan"], built=["tsan"], tested=["tsan"], formatted=True,
         lines=[r"== format: FAILED: files that differ from \.clang-format \(whole output: "
                r"build/check/format\.log\)",
                r"a\.cpp:1:5: error: code should be clang-formatted \[-Wclang-format-violations\]",
                r"== end of format", PASSED["tsan"], r"== FAILED: format \(of format tsan\)"],
         shown=[], hidden=[]),
    dict(name="quiet, configuring fails: its errors, no build; two failures",
         args=["-q", "asan", "tsan"], failing="asan-configure tsan-ctest", status=1,
         configured=["asan", "tsan"], built=["tsan"], tested=["tsan"], formatted=False,
         lines=[r"== asan: configure FAILED \(whole output: build/check/asan-configure\.log\)",
                r"-- Configuring asan", r"CMake Error: the asan configure broke",
                r"== end of asan",
                r"== tsan: built in \d+ s, 1 of 3 tests FAILED in \d+ s \(whole output: "
                r"build/check/tsan-ctest\.log\)",
                r"Test project .*/build/tsan",
                r"the output of the tsan test that failed",
                r"2/3 Test   #2: tsan\.test2 \.+\*\*\*Failed    0\.02 sec",
                r"", r"67% tests passed, 1 tests failed out of 3", r"",
                r"The following tests FAILED:", r"\t  2 - tsan\.test2 \(Failed\)",
                r"Errors while running CTest", r"== end of tsan",
                r"== FAILED: asan tsan \(of asan tsan\)"],
         shown=[], hidden=[]),
    dict(name="full output, green: everything, then one line per configuration",
         args=["release"], failing="", status=0,
         configured=["release"], built=["release"], tested=["release"], formatted=False,
         lines=None,
         shown=[r"== release\n", r"\[1/2\] Building CXX object release-main\.o\n",
                r"1/3 Test   #1: release\.test1 \.+   Passed", PASSED["release"] + r"\n",
                r"== passed: release\n$"],
         hidden=["CMake Error", "-- Configuring"]),
    dict(name="full output, a failed test is shown once",
         args=["release", "tsan"], failing="release-ctest", status=1,
         configured=["release", "tsan"], built=["release", "tsan"], tested=["release", "tsan"],
         formatted=False, lines=None,
         shown=[r"== release: built in \d+ s, 1 of 3 tests FAILED", PASSED["tsan"],
                r"== FAILED: release \(of release tsan\)\n$"],
         hidden=["whole output"], once=["the output of the release test that failed"]),
    dict(name="full output, configuring fails: its errors, where the rest is, the next runs",
         args=["asan", "tsan"], failing="asan-configure", status=1,
         configured=["asan", "tsan"], built=["tsan"], tested=["tsan"], formatted=False,
         lines=None, stderr=r"CMake Error: the asan configure broke\n",
         shown=[r"== asan: configure FAILED, its standard output in "
                r"build/check/asan-configure\.log\n", PASSED["tsan"],
                r"== FAILED: asan \(of asan tsan\)\n$"],
         hidden=["whole output"]),
]

# args, what standard error (or output) must hold; nothing may run
USAGE_CASES = [
    (["bogus"], 2, "stderr", r"unknown configuration 'bogus'\nUsage: tools/check "),
    (["release", "--frobnicate"], 2, "stderr", r"unknown option '--frobnicate'\nUsage: "),
    (["-q", "Release"], 2, "stderr", r"unknown configuration 'Release'"),
    (["--help"], 0, "stdout",
     r"^Usage: tools/check \[-q\|--quiet\] \[format\|release\|asan\|tsan\]"),
    (["-h", "bogus"], 0, "stdout", r"^Usage: tools/check"),
]


def run_cases(tree, fakes):
    for case in CASES:
        what = case["name"]
        result, calls = run_check(tree, fakes, case["args"], case["failing"])
        out = result.stdout
        check(result.returncode == case["status"], "%s: exit status %d, not %d\n%s%s"
              % (what, result.returncode, case["status"], out, result.stderr))
        check(re.fullmatch(case.get("stderr", ""), result.stderr),
              "%s: standard error holds %r" % (what, result.stderr))
        for kind, seen in (("configured", configures(calls)), ("built", builds(calls)),
                           ("tested", tests_run(calls))):
            check(seen == case[kind], "%s: %s %s, not %s" % (what, kind, seen, case[kind]))
        check(all("-DTESSAVO_WERROR=ON" in c.split() for c in calls
                  if c.startswith("cmake --preset")),
              "%s: a configure without -DTESSAVO_WERROR=ON: %s" % (what, calls))
        formatted = [c for c in calls if c.startswith("clang-format-14 ")]
        check(bool(formatted) == case["formatted"], "%s: format check run: %s" % (what, formatted))
        if formatted:
            check(formatted == ["clang-format-14 --dry-run -Werror a.cpp b.h"],
                  "%s: format check of %s" % (what, formatted))
        if case["lines"] is not None:
            lines = out.split("\n")
            check(lines[-1] == "", "%s: the output does not end with a line end" % what)
            lines = lines[:-1]
            expected = case["lines"]
            check(len(lines) == len(expected),
                  "%s: %d lines, not %d:\n%s" % (what, len(lines), len(expected), out))
            for i, (line, pattern) in enumerate(zip(lines, expected)):
                check(re.fullmatch(pattern, line), "%s: line %d is %r, not /%s/\n%s"
                      % (what, i + 1, line, pattern, out))
        for pattern in case["shown"]:
            check(re.search(pattern, out), "%s: no /%s/ in the output:\n%s" % (what, pattern, out))
        for text in case["hidden"]:
            check(text not in out, "%s: %r in the output:\n%s" % (what, text, out))
        for text in case.get("once", []):
            check(out.count(text) == 1, "%s: %r %d times in the output:\n%s"
                  % (what, text, out.count(text), out))
        print("ok: %s" % what)

    for args, status, stream, pattern in USAGE_CASES:
        result, calls = run_check(tree, fakes, args)
        text = result.stderr if stream == "stderr" else result.stdout
        check(result.returncode == status,
              "%s: exit status %d, not %d" % (args, result.returncode, status))
        check(re.search(pattern, text), "%s: no /%s/ in standard %s: %r"
              % (args, pattern, stream[3:], text))
        check(calls == [], "%s: ran %s" % (args, calls))
        if status == 2:
            check(result.stdout == "" and len(text.splitlines()) <= 4,
                  "%s: more than a short usage text: %r %r" % (args, result.stdout, text))
        print("ok: %s" % args)


def link_cases(tree, fakes):
    """compile_commands.json at the root: linked to the release build when absent or a link, a
    regular file kept, and only the release configure links it."""
    link = os.path.join(tree, "compile_commands.json")
    target = os.path.join("build", "release", "compile_commands.json")

    def clear():
        if os.path.lexists(link):
            os.remove(link)

    # before, configurations, link afterwards (None: no link, "file": the file kept)
    cases = [("nothing", ["asan"], None), ("nothing", ["release"], target),
             ("link elsewhere", ["release"], target), ("regular file", ["release"], "file")]
    for before, args, after in cases:
        clear()
        if before == "link elsewhere":
            os.symlink(os.path.join("build", "old", "compile_commands.json"), link)
        elif before == "regular file":
            with open(link, "w") as f:
                f.write("[\"mine\"]\n")
        result, _ = run_check(tree, fakes, ["-q"] + args)
        check(result.returncode == 0, "link, %s: exit status %d" % (before, result.returncode))
        if after is None:
            check(not os.path.lexists(link), "link, %s, %s: a link appeared" % (before, args))
        elif after == "file":
            check(not os.path.islink(link) and open(link).read() == "[\"mine\"]\n",
                  "link, %s: the regular file was replaced" % before)
        else:
            check(os.path.islink(link) and os.readlink(link) == after,
                  "link, %s: %s" % (before, os.path.islink(link) and os.readlink(link)))
            check(os.path.isfile(link), "link, %s: the link leads nowhere" % before)
        print("ok: link, %s, %s" % (before, args))


with tempfile.TemporaryDirectory(prefix="tessavo-check-") as root:
    tree, fakes = make_tree(root)
    run_cases(tree, fakes)
    link_cases(tree, fakes)
print("tools/check: %d runs, %d usage cases, 4 link cases" % (len(CASES), len(USAGE_CASES)))
