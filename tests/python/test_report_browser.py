"""tessavo-report's pages in a real browser: headless Chromium opens index.html and a project's
page from disk, with no network; the screenshots are not blank, every image has loaded, and the
table of the rendered index holds every project.

The pages hold no script; what the browser rendered is read by a page of the test's own, which
loads a report page in a frame and writes what it finds (each image's natural size, the index's
rows) into its own text, which --dump-dom prints. Chromium is TESSAVO_CHROMIUM, else chromium on
PATH (tools/install-deps test installs it)."""

import html
import json
import os
import re
import shutil
import subprocess
import tempfile

import numpy as np
import pytest
from matplotlib import image

import tessavo
from test_report import base, report  # noqa: F401 (base is a fixture)

FLAGS = ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
         "--disable-background-networking", "--disable-component-update", "--disable-sync"]
PROJECTS = ["demo", "yearend", "edge", "cutrz1"]

PROBE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>probe</title></head><body>
<iframe id="page" src="%s" width="1280" height="900"></iframe>
<pre id="result">not loaded</pre>
<script>
document.getElementById("page").addEventListener("load", function () {
  var d = this.contentDocument;
  var images = Array.from(d.images).map(function (i) {
    return {src: i.getAttribute("src"), alt: i.alt, loaded: i.complete && i.naturalWidth > 0,
            width: i.naturalWidth, height: i.naturalHeight};
  });
  var rows = Array.from(d.querySelectorAll("#projects tbody tr")).map(function (tr) {
    return tr.cells[1].textContent;
  });
  document.getElementById("result").textContent =
      JSON.stringify({title: d.title, images: images, projects: rows});
});
</script>
</body></html>
"""


def chromium():
    found = os.environ.get("TESSAVO_CHROMIUM") or shutil.which("chromium")
    if not found:
        pytest.fail("no chromium on PATH and no TESSAVO_CHROMIUM (tools/install-deps test "
                    "installs Debian's chromium)")
    return found


def browse(*args):
    """Runs headless Chromium with a new, empty profile; returns its standard output."""
    with tempfile.TemporaryDirectory(prefix="tessavo-chromium-") as profile:
        command = [chromium(), *FLAGS, "--user-data-dir=" + profile]
        if os.geteuid() == 0:
            command.append("--no-sandbox")  # Chromium's sandbox refuses to run as root
        run = subprocess.run(command + list(args), capture_output=True, text=True, timeout=120)
    assert run.returncode == 0, run.stderr
    return run.stdout


def url(path):
    return "file://" + os.path.abspath(path)


def rendered(page, workdir):
    """What the browser found in the rendered page: its title, images and index rows."""
    probe = os.path.join(workdir, "probe-%s" % os.path.basename(page))
    with open(probe, "w") as f:
        f.write(PROBE % html.escape(url(page)))
    dom = browse("--allow-file-access-from-files", "--virtual-time-budget=20000",
                 "--dump-dom", url(probe))
    found = re.search(r'<pre id="result">(.*?)</pre>', dom, re.S)
    assert found and found.group(1) != "not loaded", dom[-2000:]
    return json.loads(html.unescape(found.group(1)))


def screenshot(page, workdir):
    """The page's screenshot as an array of RGB(A) values from 0 to 1."""
    shot = os.path.join(workdir, os.path.basename(page) + ".png")
    browse("--window-size=1280,900", "--hide-scrollbars", "--screenshot=" + shot, url(page))
    return image.imread(shot)


def assert_not_blank(pixels, what):
    """More than a background: a good share of the pixels differ from the commonest colour."""
    flat = pixels.reshape(-1, pixels.shape[-1])
    colours, counts = np.unique(flat, axis=0, return_counts=True)
    assert len(colours) > 20, "%s: %d colours" % (what, len(colours))
    assert counts.max() < 0.97 * len(flat), "%s: %.1f%% one colour" % (
        what, 100 * counts.max() / len(flat))


@pytest.fixture(scope="module")
def made(base, tmp_path_factory):  # noqa: F811
    work = tmp_path_factory.mktemp("browser")
    report(["-o", str(work / "out"), "--threshold", "1000"] + [base(n) for n in PROJECTS], work,
           check_status=1)
    return work


def test_the_index_renders_with_every_project(base, made):  # noqa: F811
    index = made / "out" / "index.html"
    assert_not_blank(screenshot(index, made), "index.html")
    seen = rendered(index, made)
    assert seen["title"] == "tessavo-report: %d projects" % len(PROJECTS)
    # The project that cannot be read first, then the others in their order.
    assert seen["projects"] == [base("cutrz1")] + [base(n) for n in PROJECTS if n != "cutrz1"]


@pytest.mark.parametrize("name", ["demo", "edge"])
def test_a_project_page_renders_with_every_figure_loaded(base, made, name):  # noqa: F811
    page = made / "out" / ("%04d-%s.html" % (PROJECTS.index(name) + 1, name))
    assert_not_blank(screenshot(page, made), page.name)
    seen = rendered(page, made)
    images = seen["images"]
    assert len(images) == tessavo.info(base(name))["contaminants"]
    for shown in images:
        assert shown["loaded"] and (shown["width"], shown["height"]) == (900, 360), shown
        assert shown["alt"].startswith("Contaminant "), shown
