#!/usr/bin/env python3
"""Browser test of the example site: vorn builds examples/site into a
temporary public/ directory, and headless Chromium opens the home page and
post pages from the files (file:// URLs) and, through `vorn server`, from
127.0.0.1. On every page the theme's stylesheet and the site's own must have
applied (computed styles that differ from the browser's defaults), and no
link or resource of a page opened from the files may point at a file
missing from public/ or back at the configured base URL.

Exit status 0: passed; 1: failed; 77: skipped (no Chromium)."""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import urllib.parse

sys.dont_write_bytecode = True  # no __pycache__ in the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import chromium  # noqa: E402
import vornsite  # noqa: E402

SKIP = 77

# The pages opened, relative to public/: the home page, a post with a table
# of contents and an author, a post page two levels down.
PAGES = ["index.html", "post/writing-content/index.html", "post/hello-vorn/index.html"]

# Computed styles the stylesheets set: (selector, property, wanted value, the
# stylesheet that sets it). A browser's defaults give other values for all.
STYLES = [
    (".site-header", "display", "flex", "css/style.css"),
    ("body", "background-color", "rgb(255, 254, 251)", "css/style.css"),
    ("main", "max-width", "720px", "css/style.css"),
    (".brand", "letter-spacing", "1px", "css/site.css"),
]

LINKS_JS = """Array.from(document.querySelectorAll('[href], [src]')).map(e => ({
  tag: e.tagName.toLowerCase(),
  raw: e.getAttribute('href') !== null ? e.getAttribute('href') : e.getAttribute('src'),
  url: e.href !== undefined && e.getAttribute('href') !== null ? e.href : e.src}))"""

STYLE_JS = """(() => { const e = document.querySelector(%r);
  return e ? getComputedStyle(e).getPropertyValue(%r) : null; })()"""


def base_url(site):
    with open(os.path.join(site, "config.toml")) as f:
        m = re.search(r'^baseurl\s*=\s*"([^"]*)"', f.read(), re.M)
    return m.group(1) if m else None


def check_styles(dt, where):
    faults = []
    for selector, prop, want, sheet in STYLES:
        got = dt.evaluate(STYLE_JS % (selector, prop))
        if got != want:
            faults.append("%s: %s { %s } is %r, not %r (set by %s)" %
                          (where, selector, prop, got, want, sheet))
    return faults


def check_links(dt, public, page, base):
    """Every link of the page opened from the files resolves to a file of
    public/ (a directory counts when it holds index.html)."""
    faults = []
    root = os.path.realpath(public)
    for link in dt.evaluate(LINKS_JS):
        raw, url = link["raw"], link["url"]
        if base and raw.startswith(base):
            faults.append("%s: <%s> %r points at the base URL, not at the files" %
                          (page, link["tag"], raw))
            continue
        parts = urllib.parse.urlsplit(url)
        if parts.scheme != "file":
            continue  # a link to another site
        path = os.path.realpath(urllib.parse.unquote(parts.path))
        if not (path == root or path.startswith(root + os.sep)):
            faults.append("%s: %r leads out of public/ (%s)" % (page, raw, path))
            continue
        if os.path.isdir(path):
            path = os.path.join(path, "index.html")
        if not os.path.isfile(path):
            faults.append("%s: %r points at %s, which public/ does not hold" %
                          (page, raw, os.path.relpath(path, root)))
    return faults


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--vorn", required=True)
    ap.add_argument("--site", required=True, help="the example site's directory")
    opts = ap.parse_args()
    base = base_url(opts.site)

    with tempfile.TemporaryDirectory(prefix="vorn-example-") as tmp:
        public = os.path.join(tmp, "public")
        build = subprocess.run([opts.vorn, "--source", opts.site, "--destination", public],
                               capture_output=True, text=True, timeout=60)
        if build.returncode != 0 or "ERROR" in build.stdout + build.stderr:
            print("FAIL: the example site's build said (status %d):\n%s%s" %
                  (build.returncode, build.stdout, build.stderr))
            return 1
        browser, dt, problem = chromium.open_page(os.path.join(tmp, "profile"))
        server = None
        try:
            if problem == chromium.NOT_INSTALLED:
                print("SKIP: " + problem)
                return SKIP
            if problem:
                print("FAIL: " + problem)
                return 1
            faults = []
            for page in PAGES:
                path = os.path.join(public, page)
                if not os.path.isfile(path):
                    faults.append("%s: not built" % page)
                    continue
                if not dt.navigate("file://" + urllib.parse.quote(path)):
                    faults.append("%s: did not load from the file" % page)
                    continue
                faults += check_styles(dt, page + " (file)")
                faults += check_links(dt, public, page, base)

            server = vornsite.Server(opts.vorn, opts.site, ["--watch=false"])
            if server.url is None:
                faults.append("vorn server did not come up:\n" + "".join(server.output))
            else:
                for page in PAGES:
                    url = "http://127.0.0.1:%d/%s" % (server.port, page.replace("index.html", ""))
                    if not dt.navigate(url):
                        faults.append("%s: did not load" % url)
                        continue
                    faults += check_styles(dt, url)
            if faults:
                print("FAIL:\n  " + "\n  ".join(faults))
                return 1
            print("PASS: %d pages styled from the files and from vorn server, every link "
                  "resolved in public/" % len(PAGES))
            return 0
        finally:
            chromium.stop(browser)
            if server is not None:
                server.stop()


if __name__ == "__main__":
    sys.exit(main())
